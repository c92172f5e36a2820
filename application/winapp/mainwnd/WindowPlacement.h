// The main window's placement record, kept in the profile as "WindowPos" / "Binary": 44 bytes,
// little-endian: length, flags, show command, minimised position (x, y), maximised position
// (x, y), normal rectangle (left, top, right, bottom), each a 32-bit integer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class wxTopLevelWindow;

struct WindowPlacement {
  static constexpr std::size_t kSize = 44;
  static constexpr std::int32_t kShowNormal = 1;
  static constexpr std::int32_t kShowMinimized = 2;
  static constexpr std::int32_t kShowMaximized = 3;

  std::uint32_t flags = 0;
  std::int32_t showCmd = kShowNormal;
  std::int32_t minX = -1, minY = -1, maxX = -1, maxY = -1;
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;

  std::array<std::uint8_t, kSize> Encode() const;
  // Nothing unless `bytes` is exactly 44 bytes whose length field says 44.
  static std::optional<WindowPlacement> Decode(std::span<const std::uint8_t> bytes);
};

struct PlacementArea {
  int x, y, width, height;
};

// The rectangle a top-level window has while it is neither maximised nor minimised: the normal
// rectangle of the placement record, which a maximised window's own rectangle is not. The window
// manager may move and size a window it maximises before the toolkit learns that it is maximised,
// so the position and the size taken last before the current ones are kept as well.
class NormalRectTracker {
 public:
  // The window moved to (x, y), or took the size (width, height), while the toolkit knew it
  // neither maximised nor minimised.
  void Moved(int x, int y) { position_.Take({x, y}); }
  void Sized(int width, int height) { size_.Take({width, height}); }
  // The normal rectangle of a window whose rectangle is now `current`.
  PlacementArea Normal(const PlacementArea& current, bool maximized, bool iconized) const;

 private:
  using Pair = std::pair<int, int>;
  struct History {
    std::optional<Pair> latest, before;
    void Take(Pair value);
    // The latest value; for a maximised window not the one it has now (the maximised geometry
    // seen before the state), but the one before that.
    Pair For(Pair now, bool maximized) const;
  };
  History position_, size_;
};

// True when the normal rectangle is not empty and overlaps one of the areas (the displays' work
// areas) by at least minOverlap pixels in each direction, so a title bar can be reached.
bool PlacementIsVisible(const WindowPlacement& placement, const std::vector<PlacementArea>& areas, int minOverlap = 32);

// Profile text of the record (hex digits) and back; Decode rules apply.
std::string PlacementToProfileText(const WindowPlacement& placement);
std::optional<WindowPlacement> PlacementFromProfileText(const std::string& text);

// Reads the record from the profile and applies its normal rectangle to `frame` with the normal
// show command (a stored minimised or maximised state is not restored): only a record of the
// right length whose rectangle lies on a connected display. True when it was applied. Either way
// the frame's normal rectangle is followed from then on, for SaveWindowPlacement.
bool RestoreWindowPlacement(wxTopLevelWindow* frame);
// Writes the frame's placement into the profile: its state and, for a maximised or minimised
// frame that RestoreWindowPlacement followed, the rectangle it had before. False when the
// profile refused it.
bool SaveWindowPlacement(wxTopLevelWindow* frame);
