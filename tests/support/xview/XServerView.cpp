#include "tests/support/xview/XServerView.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace pelmor::test {
namespace {

Window FindIn(Display* display, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, w, &name) && name) {
    const bool match = title == name;
    XFree(name);
    if (match) return w;
  }
  Window root = None, parent = None, *children = nullptr;
  unsigned int count = 0;
  Window found = None;
  if (XQueryTree(display, w, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && found == None; ++i) found = FindIn(display, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

XServerView::XServerView() : display_(XOpenDisplay(nullptr)) {}

XServerView::~XServerView() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool XServerView::HasWindowManager() const {
  auto* display = static_cast<Display*>(display_);
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data) == Success &&
                     type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return found;
}

OnScreen XServerView::Find(const std::string& title) const {
  auto* display = static_cast<Display*>(display_);
  OnScreen s;
  const Window w = FindIn(display, DefaultRootWindow(display), title);
  XWindowAttributes a{};
  if (w == None || !XGetWindowAttributes(display, w, &a)) return s;
  Window child = None;
  XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &s.x, &s.y, &child);
  s.viewable = a.map_state == IsViewable;
  s.width = a.width;
  s.height = a.height;
  return s;
}

}  // namespace pelmor::test
