#include "application/winapp/mainwnd/WindowPlacement.h"

#include <wx/clntdata.h>
#include <wx/display.h>
#include <wx/toplevel.h>

#include <algorithm>

#include "platform/win/profile/profile.h"

namespace {

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

constexpr const char* kSection = "WindowPos";
constexpr const char* kEntry = "Binary";

// The frame's tracker, held as the frame's client object (deleted with the frame).
struct FollowedPlacement : wxClientData {
  NormalRectTracker tracker;
};

FollowedPlacement* FollowedOf(wxTopLevelWindow* frame) {
  return dynamic_cast<FollowedPlacement*>(frame->GetClientObject());
}

bool InNormalState(const wxTopLevelWindow* frame) { return !frame->IsMaximized() && !frame->IsIconized(); }

void FollowNormalRect(wxTopLevelWindow* frame) {
  if (FollowedOf(frame)) return;
  auto* followed = new FollowedPlacement;
  frame->SetClientObject(followed);
  NormalRectTracker* tracker = &followed->tracker;
  const wxRect now = frame->GetRect();
  tracker->Moved(now.x, now.y);
  tracker->Sized(now.width, now.height);
  frame->Bind(wxEVT_MOVE, [frame, tracker](wxMoveEvent& e) {
    e.Skip();
    if (!InNormalState(frame)) return;
    const wxPoint at = frame->GetPosition();
    tracker->Moved(at.x, at.y);
  });
  frame->Bind(wxEVT_SIZE, [frame, tracker](wxSizeEvent& e) {
    e.Skip();
    if (!InNormalState(frame)) return;
    const wxSize size = frame->GetSize();
    tracker->Sized(size.x, size.y);
  });
}

}  // namespace

void NormalRectTracker::History::Take(Pair value) {
  if (latest == value) return;
  before = latest;
  latest = value;
}

NormalRectTracker::Pair NormalRectTracker::History::For(Pair now, bool maximized) const {
  if (!latest) return now;
  if (maximized && *latest == now) return before.value_or(now);
  return *latest;
}

PlacementArea NormalRectTracker::Normal(const PlacementArea& current, bool maximized, bool iconized) const {
  if (!maximized && !iconized) return current;
  const Pair at = position_.For({current.x, current.y}, maximized);
  const Pair size = size_.For({current.width, current.height}, maximized);
  return {at.first, at.second, size.first, size.second};
}

std::array<std::uint8_t, WindowPlacement::kSize> WindowPlacement::Encode() const {
  std::array<std::uint8_t, kSize> b{};
  const std::int32_t fields[] = {static_cast<std::int32_t>(kSize), static_cast<std::int32_t>(flags), showCmd,
                                 minX, minY, maxX, maxY, left, top, right, bottom};
  for (std::size_t i = 0; i < std::size(fields); ++i) Put32(&b[4 * i], static_cast<std::uint32_t>(fields[i]));
  return b;
}

std::optional<WindowPlacement> WindowPlacement::Decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kSize || Get32(bytes.data()) != kSize) return std::nullopt;
  auto at = [&](int i) { return static_cast<std::int32_t>(Get32(bytes.data() + 4 * i)); };
  WindowPlacement p;
  p.flags = Get32(bytes.data() + 4);
  p.showCmd = at(2);
  p.minX = at(3), p.minY = at(4), p.maxX = at(5), p.maxY = at(6);
  p.left = at(7), p.top = at(8), p.right = at(9), p.bottom = at(10);
  return p;
}

bool PlacementIsVisible(const WindowPlacement& p, const std::vector<PlacementArea>& areas, int minOverlap) {
  if (p.right <= p.left || p.bottom <= p.top) return false;
  const std::int64_t need = std::max(1, minOverlap);
  for (const PlacementArea& a : areas) {
    const std::int64_t w = std::min<std::int64_t>(p.right, std::int64_t{a.x} + a.width) - std::max<std::int64_t>(p.left, a.x);
    const std::int64_t h = std::min<std::int64_t>(p.bottom, std::int64_t{a.y} + a.height) - std::max<std::int64_t>(p.top, a.y);
    const std::int64_t needW = std::min<std::int64_t>(need, std::int64_t{p.right} - p.left);
    const std::int64_t needH = std::min<std::int64_t>(need, std::int64_t{p.bottom} - p.top);
    if (w >= needW && h >= needH) return true;
  }
  return false;
}

std::string PlacementToProfileText(const WindowPlacement& placement) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : placement.Encode()) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

std::optional<WindowPlacement> PlacementFromProfileText(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return WindowPlacement::Decode(bytes);
}

bool RestoreWindowPlacement(wxTopLevelWindow* frame) {
  if (!frame) return false;
  FollowNormalRect(frame);
  const auto placement = PlacementFromProfileText(pelmor::win::GetProfileString(kSection, kEntry, ""));
  if (!placement) return false;
  std::vector<PlacementArea> areas;
  for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
    const wxRect r = wxDisplay(i).GetClientArea();
    areas.push_back({r.x, r.y, r.width, r.height});
  }
  if (!PlacementIsVisible(*placement, areas)) return false;
  if (frame->IsMaximized()) frame->Maximize(false);
  if (frame->IsIconized()) frame->Iconize(false);
  const wxRect wanted(placement->left, placement->top, placement->right - placement->left,
                      placement->bottom - placement->top);
  frame->SetSize(wanted);
  // The rectangle includes the window manager's frame. A window realised before it is shown
  // takes a size as that of its inside until the manager has told the toolkit the size of its
  // frame; the window then grows by the frame. The first size it gets on screen other than the
  // wanted one is that growth: the rectangle is applied again, now with the frame known.
  frame->Bind(wxEVT_SIZE, [frame, wanted, watching = true](wxSizeEvent& e) mutable {
    e.Skip();
    if (!watching || !frame->IsShown() || frame->GetSize() == wanted.GetSize()) return;
    watching = false;
    const wxSize size = frame->GetSize();
    if (!frame->IsMaximized() && !frame->IsIconized() && size.x > wanted.width && size.y > wanted.height)
      frame->CallAfter([frame, wanted] { frame->SetSize(wanted); });
  });
  return true;
}

bool SaveWindowPlacement(wxTopLevelWindow* frame) {
  if (!frame) return false;
  WindowPlacement p;
  p.showCmd = frame->IsIconized() ? WindowPlacement::kShowMinimized
              : frame->IsMaximized() ? WindowPlacement::kShowMaximized
                                     : WindowPlacement::kShowNormal;
  const wxRect r = frame->GetRect();
  PlacementArea normal{r.x, r.y, r.width, r.height};
  if (const FollowedPlacement* followed = FollowedOf(frame))
    normal = followed->tracker.Normal(normal, frame->IsMaximized(), frame->IsIconized());
  p.left = normal.x, p.top = normal.y, p.right = normal.x + normal.width, p.bottom = normal.y + normal.height;
  return pelmor::win::WriteProfileString(kSection, kEntry, PlacementToProfileText(p));
}
