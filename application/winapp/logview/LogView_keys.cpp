// Keys of the view.
#include <wx/defs.h>

#include "application/winapp/logview/LogViewParts.h"

bool CPelmorView::OnKeyDown(int keyCode, bool shift, bool ctrl) {
  ViewKey key;
  switch (keyCode) {
    case WXK_PAGEUP: key = ViewKey::PageUp; break;
    case WXK_PAGEDOWN: key = ViewKey::PageDown; break;
    case WXK_END: key = ViewKey::End; break;
    case WXK_HOME: key = ViewKey::Home; break;
    case WXK_UP: key = ViewKey::Up; break;
    case WXK_DOWN: key = ViewKey::Down; break;
    case WXK_LEFT: key = ViewKey::Left; break;
    case WXK_RIGHT: key = ViewKey::Right; break;
    default: return false;
  }
  HideTip();  // the keys move the rows or the focus away from under the tip
  if (disabled_) return true;
  if (pager_.OnKey(key, shift, ctrl)) DropSearchHits();  // the focus went elsewhere
  return true;
}
