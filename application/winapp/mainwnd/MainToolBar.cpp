#include "application/winapp/mainwnd/MainToolBar.h"

#include "application/winapp/foundation/ui/ResourceImage.h"
#include "application/winapp/mainwnd/MainWndResources.h"
#include "platform/ui/resources.h"

const std::array<ToolBarButton, 22> kToolBarButtonTable = {{
    {57600, false}, {57601, false}, {57603, false}, {0, false},     {57607, false}, {32788, false},
    {0, false},     {57643, false}, {57634, false}, {57637, false}, {0, false},     {32776, false},
    {32777, false}, {32778, false}, {32779, false}, {0, false},     {32774, true},  {0, false},
    {32782, false}, {32784, false}, {0, false},     {57670, false},
}};

namespace {
constexpr int kImageSize = 32;

wxBitmap PieceOr(const std::vector<wxBitmap>& strip, std::size_t index) {
  if (index < strip.size()) return strip[index];
  // A missing strip leaves the button blank.
  wxImage blank(kImageSize, kImageSize);
  blank.SetMaskColour(255, 0, 255);
  blank.SetRGB(wxRect(0, 0, kImageSize, kImageSize), 255, 0, 255);
  return wxBitmap(blank);
}
}  // namespace

CommandHelp SplitCommandHelp(const std::string& text) {
  const std::size_t nl = text.find('\n');
  if (nl == std::string::npos) return {text, text};
  return {text.substr(0, nl), text.substr(nl + 1)};
}

std::vector<wxBitmap> LoadToolBarStrip(UINT id) {
  std::vector<wxBitmap> pieces;
  const wxImage strip = LoadResourcePng(id);
  if (!strip.IsOk() || strip.GetHeight() < kImageSize) return pieces;
  for (int x = 0; x + kImageSize <= strip.GetWidth(); x += kImageSize) {
    wxImage piece = strip.GetSubImage(wxRect(x, 0, kImageSize, kImageSize));
    piece.SetMaskColour(255, 0, 255);
    piece.InitAlpha();  // the mask becomes transparency
    pieces.emplace_back(piece);
  }
  return pieces;
}

bool MainToolBar::Create(wxWindow* parent, wxWindowID id) {
  if (!wxToolBar::Create(parent, id, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL | wxTB_FLAT)) return false;
  idle_ = LoadToolBarStrip(kImageIdleNormal);
  idleDisabled_ = LoadToolBarStrip(kImageIdleDisabled);
  capturingNormal_ = LoadToolBarStrip(kImageCapturingNormal);
  capturingDisabled_ = LoadToolBarStrip(kImageCapturingDisabled);
  SetToolBitmapSize(wxSize(kImageSize, kImageSize));
  auto add = [this](UINT command, std::size_t image, wxItemKind kind) {
    const CommandHelp help = SplitCommandHelp(pelmor::ui::LoadResourceString(command));
    AddTool(MapCommandId(command), wxEmptyString, PieceOr(idle_, image), PieceOr(idleDisabled_, image),
            kind, wxString::FromUTF8(help.tip));
  };
  std::size_t image = 0;
  for (const ToolBarButton& b : kToolBarButtonTable) {
    if (b.command == 0) {
      AddSeparator();
      continue;
    }
    add(b.command, image++, b.dropDown ? wxITEM_DROPDOWN : wxITEM_NORMAL);
    if (b.command == kCommandToggleCapture) add(kCommandPortSettings, kSettingsButtonImage, wxITEM_NORMAL);
  }
  Realize();
  Bind(wxEVT_TOOL_DROPDOWN, &MainToolBar::OnDropDown, this);
  SetCapturing(false);
  return true;
}

void MainToolBar::SetCapturing(bool capturing) {
  // Called at every update of the commands, on idle too: the pictures change only with the
  // state, since setting them redraws the toolbar and the redraw brings the next update.
  if (imagesSet_ && capturing == capturing_) return;
  imagesSet_ = true;
  capturing_ = capturing;
  ++swaps_;
  const std::vector<wxBitmap>& normal = capturing ? capturingNormal_ : idle_;
  const std::vector<wxBitmap>& disabled = capturing ? capturingDisabled_ : idleDisabled_;
  auto set = [&](UINT command, std::size_t image) {
    const int id = MapCommandId(command);
    SetToolNormalBitmap(id, PieceOr(normal, image));
    SetToolDisabledBitmap(id, PieceOr(disabled, image));
  };
  std::size_t image = 0;
  for (const ToolBarButton& b : kToolBarButtonTable) {
    if (b.command != 0) set(b.command, image++);
  }
  set(kCommandPortSettings, kSettingsButtonImage);
  Refresh(false);
}

wxBitmap MainToolBar::ToolImage(UINT command, bool disabled) const {
  const wxToolBarToolBase* tool = FindById(MapCommandId(command));
  if (!tool) return wxBitmap();
  return disabled ? tool->GetDisabledBitmap() : tool->GetNormalBitmap();
}

void MainToolBar::OnDropDown(wxCommandEvent& e) {
  // Only the start/stop button has the capture menu; a fresh menu each time (the toolbar keeps
  // it until the next one replaces it).
  if (e.GetId() != MapCommandId(kCommandToggleCapture) || !menuSource_) return;
  std::unique_ptr<wxMenu> menu = menuSource_();
  if (!menu) return;
  SetDropdownMenu(e.GetId(), menu.release());
  e.Skip();  // the toolbar opens the menu below the button
}

bool MainToolBar::ShowCaptureMenu() {
  if (!menuSource_) return false;
  std::unique_ptr<wxMenu> menu = menuSource_();
  if (!menu) return false;
  // Below the start/stop button: its place counted from the tools before it.
  const int pos = GetToolPos(MapCommandId(kCommandToggleCapture));
  int x = 0;
  if (pos != wxNOT_FOUND) {
    for (int i = 0; i < pos; ++i) {
      const wxToolBarToolBase* tool = GetToolByPos(i);
      x += tool && tool->IsSeparator() ? GetToolSeparation() + 2 : GetToolSize().x;
    }
  }
  wxWindow* owner = GetParent() ? GetParent() : this;
  const wxPoint screen = ClientToScreen(wxPoint(x, GetClientSize().y + 1));
  owner->PopupMenu(menu.get(), owner->ScreenToClient(screen));
  return true;
}
