/*
 * Asks the X server directly, over connections separate from the toolkit's, where windows are,
 * what the screen shows and whether a window manager has announced itself. XServerView only reads:
 * it finds a window by title from the root down and reports its place in root coordinates.
 * ForeignFocus changes the display: it maps a small window and takes the focus, waiting for the
 * server's event after each of the two steps.
 */
#include "tests/support/xview/XServerView.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace pelmor::test {
namespace {

// Searches depth first, a window before its children, and returns the first exact match or None.
// The whole tree is searched because a window manager may put a client inside a frame of its own.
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

// Waits up to five seconds for an event of `type` on `window`.
bool WaitFor(Display* display, Window window, int type) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  XEvent event;
  while (std::chrono::steady_clock::now() < end) {
    // Returns at once whether or not an event is there, so the time limit holds; events of other
    // types stay queued.
    if (XCheckTypedWindowEvent(display, window, type, &event)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

XServerView::XServerView() : display_(XOpenDisplay(nullptr)) {}

XServerView::~XServerView() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool XServerView::HasWindowManager() const {
  auto* display = static_cast<Display*>(display_);
  // True means the atom is not created: if no client ever made it, no window manager has announced
  // itself.
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Success alone proves nothing, as a missing property also gives it, with type None; hence the
  // checks of type and count.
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
  // A window not found gives the default result, with `viewable` false and a size of 0.
  if (w == None || !XGetWindowAttributes(display, w, &a)) return s;
  Window child = None;
  // The attributes' x and y are relative to the parent, perhaps a frame, so the client's own
  // corner is translated to the root.
  XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &s.x, &s.y, &child);
  s.viewable = a.map_state == IsViewable;
  s.width = a.width;
  s.height = a.height;
  return s;
}

std::vector<std::uint32_t> XServerView::Pixels(int x, int y, int width, int height) const {
  auto* display = static_cast<Display*>(display_);
  std::vector<std::uint32_t> pixels;
  if (!display || width <= 0 || height <= 0) return pixels;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return pixels;
  // Row by row: with a width of 3, column 2 of row 1 is at index 1 * 3 + 2 = 5.
  pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row)) & 0xFFFFFFu);
  XDestroyImage(image);
  return pixels;
}

ForeignFocus::ForeignFocus() : display_(XOpenDisplay(nullptr)) {
  auto* display = static_cast<Display*>(display_);
  if (!display) return;
  // Small, in the screen's bottom right corner: away from the windows of a test and the pointer.
  const int x = DisplayWidth(display, DefaultScreen(display)) - 40;
  const int y = DisplayHeight(display, DefaultScreen(display)) - 40;
  window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, 30, 30, 0, 0, 0);
  // Selected before mapping, or the MapNotify could be missed.
  XSelectInput(display, window_, StructureNotifyMask | FocusChangeMask);
  XMapRaised(display, window_);
  // The server refuses the focus to a window that is not viewable, so the mapping must be done
  // first.
  if (!WaitFor(display, window_, MapNotify)) return;
  XSetInputFocus(display, window_, RevertToPointerRoot, CurrentTime);
  ok_ = WaitFor(display, window_, FocusIn);
}

ForeignFocus::~ForeignFocus() {
  auto* display = static_cast<Display*>(display_);
  if (!display) return;
  if (window_) XDestroyWindow(display, window_);
  // PointerRoot makes the focus follow the pointer again.
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XCloseDisplay(display);
}

}  // namespace pelmor::test
