#include "application/winapp/foundation/ui/ImageButtons.h"

#include <wx/dcclient.h>
#include <wx/renderer.h>
#include <wx/settings.h>

#include <algorithm>
#include <cctype>

#include "application/winapp/foundation/ui/KeyboardControl.h"
#include "platform/ui/messages.h"
#include "platform/win/shell_open.h"

UINT MouseMoveOnBtnMessage() {
  static const UINT message = pelmor::ui::RegisterWindowMessage("__Kt_MouseMoveOnBtn__");
  return message;
}

// ---- press and release

void PushButtonMouse::Attach(wxWindow* button, std::function<void()> click) {
  button->Bind(wxEVT_LEFT_DOWN, [this, button](wxMouseEvent&) {
    pressed_ = true;
    if (!button->HasCapture()) button->CaptureMouse();
    button->Refresh();
  });
  button->Bind(wxEVT_LEFT_UP, [this, button, click = std::move(click)](wxMouseEvent& e) {
    if (!pressed_) return;
    pressed_ = false;
    if (button->HasCapture()) button->ReleaseMouse();
    button->Refresh();
    if (wxRect(button->GetClientSize()).Contains(e.GetPosition()) && click) click();
  });
  button->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this, button](wxMouseCaptureLostEvent&) {
    pressed_ = false;
    button->Refresh();
  });
}

// ---- image button

ImgBtnX::ImgBtnX(wxWindow* parent, int id, const wxRect& rect, long style)
    : wxWindow(parent, id, rect.GetPosition(), rect.GetSize(), (style & ~0xFL) | wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) { OnPaint(); });
  Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
    e.Skip();
    OnMotion();
  });
  Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
    e.Skip();
    OnLeave();
  });
  const auto click = [this] {
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    ProcessWindowEvent(click);
  };
  mouse_.Attach(this, click);
  RepaintOnFocusChange(this);
  PressOnKeys(this, click);
}

void ImgBtnX::SetImage(wxImageList* list, int index) {
  list_ = list;
  index_ = index;
  image_ = wxSize(0, 0);
  if (list_ && index_ >= 0 && index_ < list_->GetImageCount()) {
    int w = 0, h = 0;
    list_->GetSize(index_, w, h);
    image_ = wxSize(w, h);
  }
  Refresh();
}

wxPoint ImgBtnX::ImageOrigin() const {
  const wxSize size = GetClientSize();
  return wxPoint(size.x / 2 - image_.x / 2, size.y / 2 - image_.y / 2);
}

void ImgBtnX::OnMotion() {
  if (hovering_) return;
  hovering_ = true;
  Refresh();
  pelmor::ui::PostMessage(GetParent(), MouseMoveOnBtnMessage(), 1, 0);
}

void ImgBtnX::OnLeave() {
  if (!hovering_) return;
  hovering_ = false;
  Refresh();
  pelmor::ui::PostMessage(GetParent(), MouseMoveOnBtnMessage(), 0, 0);
}

void ImgBtnX::OnPaint() {
  wxPaintDC dc(this);
  const wxRect rect(GetClientSize());
  int flags = 0;
  if (mouse_.IsPressed()) flags |= wxCONTROL_PRESSED;
  else if (hovering_) flags |= wxCONTROL_CURRENT;
  dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
  dc.Clear();
  wxRendererNative::Get().DrawPushButton(this, dc, rect, flags);
  if (list_ && index_ >= 0) {
    const wxPoint at = ImageOrigin();  // the image stays where it is when pressed
    list_->Draw(index_, dc, at.x, at.y, wxIMAGELIST_DRAW_TRANSPARENT);
  }
  DrawFocusMark(this, dc, wxRect(rect).Deflate(3));
}

wxWindow* ImgBtnXRef::CreateImgBtnX(long style, const wxRect& rect, wxWindow* parent, int id) {
  if (!parent) return nullptr;
  button_ = new ImgBtnX(parent, id, rect, style);
  return button_;
}

void ImgBtnXRef::SetImage(wxImageList* list, int index) {
  if (button_) button_->SetImage(list, index);
}

void ImgBtnXRef::SetWindowPos(int x, int y, int cx, int cy) {
  if (button_) button_->SetSize(x, y, cx, cy);
}

void ImgBtnXRef::ShowWindow(bool show) {
  if (button_) button_->Show(show);
}

// ---- link button

namespace {
std::function<bool(const std::string&)> g_launcher;
// Room for the focus mark around the link's text.
constexpr int kFocusMargin = 3;

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  std::size_t i = 0;
  for (; prefix[i]; ++i)
    if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}
}  // namespace

bool IsOpenableLink(const std::string& link) {
  for (const char* scheme : {"http://", "https://"}) {
    if (!StartsWithNoCase(link, scheme)) continue;
    const std::string rest = link.substr(std::string(scheme).size());
    if (rest.empty()) return false;
    // No blanks or control characters: the link is handed on as one argument as it stands.
    return std::none_of(link.begin(), link.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; });
  }
  return false;
}

void CHttpLinkBtn::SetLauncher(std::function<bool(const std::string&)> launcher) { g_launcher = std::move(launcher); }

CHttpLinkBtn::CHttpLinkBtn(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, id, pos, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE) {
  SetCursor(wxCursor(wxCURSOR_HAND));
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) { OnPaint(); });
  // A click is the button's command, as a push button's is; the command opens the link.
  const auto click = [this] {
    wxCommandEvent e(wxEVT_BUTTON, GetId());
    e.SetEventObject(this);
    ProcessWindowEvent(e);
  };
  Bind(wxEVT_LEFT_UP, [this, click](wxMouseEvent& e) {
    if (wxRect(GetClientSize()).Contains(e.GetPosition())) click();
  });
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
    if (e.GetEventObject() == this) Open();
    else e.Skip();
  });
  // Reached with Tab, it shows the focus mark around the link and is pressed with Space or Enter
  // as any button is.
  RepaintOnFocusChange(this);
  PressOnKeys(this, click);
}

void CHttpLinkBtn::SetLink(const std::string& link) {
  link_ = link;
  InvalidateBestSize();
  Refresh();
}

wxFont CHttpLinkBtn::LinkFont() const {
  wxFont font = GetFont();
  font.SetUnderlined(true);
  return font;
}

wxSize CHttpLinkBtn::DoGetBestSize() const {
  wxClientDC dc(const_cast<CHttpLinkBtn*>(this));
  dc.SetFont(LinkFont());
  return dc.GetTextExtent(wxString::FromUTF8(link_)) + wxSize(2 * kFocusMargin, 2 * kFocusMargin);
}

bool CHttpLinkBtn::Open() {
  if (!IsOpenableLink(link_)) return false;
  if (g_launcher) return g_launcher(link_);
  // A failed open is not told: the user sees no browser come up.
  return pelmor::win::ShellOpen(link_);
}

void CHttpLinkBtn::OnPaint() {
  wxPaintDC dc(this);
  if (link_.empty()) return;
  DrawFocusMark(this, dc, wxRect(GetClientSize()));
  dc.SetFont(LinkFont());
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
  dc.DrawLabel(wxString::FromUTF8(link_), wxRect(GetClientSize()), wxALIGN_CENTER);
}
