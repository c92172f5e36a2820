// Two small buttons: ImgBtnX shows one image of an image list on a push button and tells its
// parent when the mouse starts and stops hovering over it ("__Kt_MouseMoveOnBtn__", 1 and 0);
// CHttpLinkBtn looks like a hyperlink and opens its link in the browser when clicked.
#pragma once

#include <wx/imaglist.h>
#include <wx/window.h>

#include <functional>
#include <string>

#include "platform/com/unknown.h"

// The press and release of an owner-drawn button: a left press shows it pressed and captures
// the mouse; the release lets go and, when it is inside the window, clicks; a lost capture lets
// go without a click. The button repaints at each change and reads IsPressed while painting.
class PushButtonMouse {
 public:
  // Binds the handlers on `button` (which owns this object); `click` runs for a release inside.
  void Attach(wxWindow* button, std::function<void()> click);
  bool IsPressed() const { return pressed_; }

 private:
  bool pressed_ = false;
};

// The registered message of the hover notice.
UINT MouseMoveOnBtnMessage();

class ImgBtnX : public wxWindow {
 public:
  ImgBtnX(wxWindow* parent, int id, const wxRect& rect, long style);
  // The image `index` of the list (not owned; it must outlive the button).
  void SetImage(wxImageList* list, int index);
  bool IsHovering() const { return hovering_; }
  bool IsPressed() const { return mouse_.IsPressed(); }
  // Where the image is drawn: centred in the button, pressed or not.
  wxPoint ImageOrigin() const;

 private:
  void OnPaint();
  void OnMotion();
  void OnLeave();
  wxImageList* list_ = nullptr;
  int index_ = -1;
  wxSize image_{0, 0};
  bool hovering_ = false;
  PushButtonMouse mouse_;
};

// How a window keeps an ImgBtnX: null until made.
class ImgBtnXRef {
 public:
  // Makes the button; null (and no button kept) when its window cannot be made.
  wxWindow* CreateImgBtnX(long style, const wxRect& rect, wxWindow* parent, int id);
  void SetImage(wxImageList* list, int index);
  void SetWindowPos(int x, int y, int cx, int cy);
  void ShowWindow(bool show);
  ImgBtnX* GetHwnd() const { return button_; }

 private:
  ImgBtnX* button_ = nullptr;
};

// Whether a link may be opened: http and https addresses only.
bool IsOpenableLink(const std::string& link);

class CHttpLinkBtn : public wxWindow {
 public:
  CHttpLinkBtn(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
  // The text both shown and opened.
  void SetLink(const std::string& link);
  const std::string& Link() const { return link_; }
  // Opens the link (the click): in the default browser, as an argument, never through a shell;
  // anything but an http or https address is not opened. Answers whether it was handed on.
  bool Open();
  // Tests see the links handed on instead of a browser (null restores the browser).
  static void SetLauncher(std::function<bool(const std::string&)> launcher);

 protected:
  // As wide and high as the underlined link.
  wxSize DoGetBestSize() const override;

 private:
  void OnPaint();
  wxFont LinkFont() const;
  std::string link_;
};
