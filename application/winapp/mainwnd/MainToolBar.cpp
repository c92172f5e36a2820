#include "application/winapp/mainwnd/MainToolBar.h"

#include <wx/artprov.h>
#include <wx/mdi.h>
#include <wx/weakref.h>

#include <algorithm>

#include "application/winapp/foundation/ui/ResourceImage.h"
#include "application/winapp/mainwnd/MainWndResources.h"
#include "platform/ui/resources.h"

const std::array<ToolBarButton, 22> kToolBarButtonTable = {{
    {57600, false}, {57601, false}, {57603, false}, {0, false},     {57607, false}, {32788, false},
    {0, false},     {57643, false}, {57634, false}, {57637, false}, {0, false},     {32776, false},
    {32777, false}, {32778, false}, {32779, false}, {0, false},     {32774, true},  {0, false},
    {32782, false}, {32784, false}, {0, false},     {57670, false},
}};

const std::array<ToolPicture, 17> kToolPictures = {{
    {57600, "document-new", 0},
    {57601, "document-open", 0},
    {57603, "document-save", 0},
    {57607, "document-print", 0},
    {32788, "accessories-text-editor", 0},  // the log's comment
    {57643, "edit-undo", 0},
    {57634, "edit-copy", 0},
    {57637, "edit-paste", 0},
    {32776, "preferences-desktop-display", 0},  // display settings
    {32777, "edit-find", 0},
    {32778, nullptr, 900},  // find next
    {32779, nullptr, 901},  // find previous
    {32774, "media-record", 0},  // start capture (idle)
    {kCommandPortSettings, "preferences-system", 0},
    {32782, "bookmark-new", 0},  // set or clear a mark
    {32784, nullptr, 902},  // next mark
    {57670, "help-browser", 0},
}};

namespace {

const ToolPicture* PictureOf(UINT command) {
  for (const ToolPicture& p : kToolPictures) {
    if (p.command == command) return &p;
  }
  return nullptr;
}

wxBitmap PictureOrBlank(const ToolPicture* picture, const wxSize& size) {
  wxBitmap bitmap = picture ? LoadToolPicture(*picture, size) : wxBitmap();
  if (bitmap.IsOk()) return bitmap;
  // Neither the theme nor our image: a transparent button rather than none.
  wxImage blank(size);
  blank.InitAlpha();
  std::fill_n(blank.GetAlpha(), size.x * size.y, 0);
  return wxBitmap(blank);
}

}  // namespace

CommandHelp SplitCommandHelp(const std::string& text) {
  const std::size_t nl = text.find('\n');
  if (nl == std::string::npos) return {text, text};
  return {text.substr(0, nl), text.substr(nl + 1)};
}

wxBitmap LoadToolPicture(const ToolPicture& picture, const wxSize& size) {
  if (picture.iconName) return wxArtProvider::GetBitmap(wxString::FromUTF8(picture.iconName), wxART_TOOLBAR, size);
  wxImage image = LoadResourcePng(picture.ownImage);
  if (!image.IsOk()) return wxBitmap();
  if (image.GetSize() != size) image.Rescale(size.x, size.y, wxIMAGE_QUALITY_HIGH);
  return wxBitmap(image);
}

bool MainToolBar::Create(wxWindow* parent, wxWindowID id) {
  if (!wxToolBar::Create(parent, id, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL | wxTB_FLAT)) return false;
  const wxSize size = wxArtProvider::GetSizeHint(wxART_TOOLBAR);
  SetToolBitmapSize(size);
  idleCapture_ = PictureOrBlank(PictureOf(kCommandToggleCapture), size);
  const ToolPicture capturing{kCommandToggleCapture, kCapturingIconName, 0};
  capturingCapture_ = PictureOrBlank(&capturing, size);
  auto add = [this, size](UINT command, wxItemKind kind) {
    const CommandHelp help = SplitCommandHelp(pelmor::ui::LoadResourceString(command));
    const wxBitmap picture = PictureOrBlank(PictureOf(command), size);
    // The tip shows beside the button; the prompt in the message pane while the pointer is on it.
    AddTool(MapCommandId(command), wxEmptyString, picture, picture.ConvertToDisabled(), kind,
            wxString::FromUTF8(help.tip), wxString::FromUTF8(help.prompt));
  };
  for (const ToolBarButton& b : kToolBarButtonTable) {
    if (b.command == 0) {
      AddSeparator();
      continue;
    }
    add(b.command, b.dropDown ? wxITEM_DROPDOWN : wxITEM_NORMAL);
    if (b.command == kCommandToggleCapture) add(kCommandPortSettings, wxITEM_NORMAL);
  }
  Realize();
  Bind(wxEVT_TOOL_DROPDOWN, &MainToolBar::OnDropDown, this);
  Bind(wxEVT_TOOL, &MainToolBar::OnTool, this);
  // The start button's arrow takes the keyboard focus when it is clicked and keeps it after its
  // capture menu has gone: the keys meant for the rows (Ctrl+Home) would go to it.
  // The focus goes back once the window takes input again: a capture started from the menu
  // holds the window while it starts.
  Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& e) {
    e.Skip();
    focusDue_ = true;
  });
  Bind(wxEVT_IDLE, [this](wxIdleEvent& e) {
    e.Skip();
    if (focusDue_) ReturnFocus();
  });
  SetCapturing(false);
  return true;
}

void MainToolBar::OnTool(wxCommandEvent& e) {
  // The pointer still rests on the button when its command opens a dialog, and the button's
  // tooltip would stand over the dialog: the button has no tip while its command runs (a modal
  // dialog runs within it). The command goes on to the frame from here, as it would go on after
  // this handler, so that the tip comes back once it is done.
  const int id = e.GetId();
  const wxToolBarToolBase* tool = FindById(id);
  wxWindow* parent = GetParent();
  if (commandRunning_ || !tool || !parent) {
    e.Skip();
    return;
  }
  const wxString tip = tool->GetShortHelp();
  SetToolShortHelp(id, wxString());
  wxWeakRef<MainToolBar> self(this);
  commandRunning_ = true;
  parent->GetEventHandler()->ProcessEvent(e);
  if (!self) return;
  commandRunning_ = false;
  if (FindById(id)) SetToolShortHelp(id, tip);
}

void MainToolBar::ReturnFocus() {
  // The toolkit does not tell which of its buttons has the focus: the active log takes it after
  // every capture menu of the arrow, once no dialog or popup holds the window.
  auto* frame = dynamic_cast<wxMDIParentFrame*>(GetParent());
  if (frame && !frame->IsEnabled()) return;
  focusDue_ = false;
  if (!frame) return;
  if (wxMDIChildFrame* child = frame->GetActiveChild()) child->SetFocus();
}

void MainToolBar::SetCapturing(bool capturing) {
  // Called at every update of the commands, on idle too: the pictures change only with the
  // state, since setting them redraws the toolbar and the redraw brings the next update.
  if (imagesSet_ && capturing == capturing_) return;
  imagesSet_ = true;
  capturing_ = capturing;
  ++swaps_;
  const wxBitmap& picture = capturing ? capturingCapture_ : idleCapture_;
  const int id = MapCommandId(kCommandToggleCapture);
  SetToolNormalBitmap(id, picture);
  SetToolDisabledBitmap(id, picture.ConvertToDisabled());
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
