// The arithmetic of the two-thumb range slider, without a window: value <-> pixel mapping of
// the vertical channel, the thumbs' rectangles, hot and grabbed thumbs, drags with their
// notifications, and the bands of the channel that show the selected span.
#pragma once

#include <cstdint>
#include <algorithm>
#include <functional>
#include <vector>

// What the slider tells its parent: code 1 drag started, 2 value changed during a drag, 3 drag
// ended; then both thumbs.
struct RangeCtrlNotify {
  std::int32_t code;
  std::int32_t lowEnabled;
  std::int32_t lowPos;
  std::int32_t highEnabled;
  std::int32_t highPos;
};

struct RangeRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
  bool operator==(const RangeRect&) const = default;
};

struct RangeThumb {
  bool enabled = false;
  int pos = 0;
  RangeRect rect;
};

// Rows [top, bottom) of the channel copied from the span image (span) or the base image.
struct RangeBand {
  int top, bottom;
  bool span;
  bool operator==(const RangeBand&) const = default;
};

class RangeCtrlModel {
 public:
  enum Thumb { kNone = 0, kLower = 1, kUpper = 2 };

  RangeCtrlModel(int thumbWidth, int thumbHeight);

  // Lays the channel out in a client area of that size.
  void SetClientSize(int width, int height);
  // Range between a and b; b < a reverses the scale (the minimum is drawn at the bottom).
  // Thumbs that are on are clamped into the range; off thumbs move to their end.
  void SetRange(int a, int b);
  // Switch a thumb on at v (clamped to the range). False when it already was on at v.
  bool SetLowPos(int v);
  bool SetHighPos(int v);
  void ClearLowPos();
  void ClearHighPos();

  // y of a value and the value at y. Equal range ends map every value to the channel top and
  // every y to the minimum; a channel without height maps every y to the minimum.
  int YOf(int value) const;
  int ValueAt(int y) const;

  // Mouse handling; each answers whether the window must be repainted. Notifications go to
  // `notify`.
  bool MouseMove(int x, int y);
  bool MouseLeave();
  bool LButtonDown(int x, int y);
  // The mouse capture ended (button released or capture lost): ends a drag.
  bool EndDrag();

  // Keyboard use. One thumb takes the keys; the thumbs are walked from the one left of the
  // channel to the one right of it.
  enum Move { kStepUp, kStepDown, kPageUp, kPageDown, kToTop, kToBottom };
  int Focused() const { return focused_; }
  // The focus came to the slider: forward to its first thumb, backward to its last.
  void FocusFrom(bool forward) { focused_ = forward ? FirstThumb() : LastThumb(); }
  void FocusTo(int thumb) { focused_ = thumb; }
  // To the next (or previous) thumb; false when there is none that way and the focus leaves.
  bool FocusNext(bool forward);
  // Moves the focused thumb towards the channel's top or bottom end (by one position, a page, or
  // all the way), switching it on as a press does, and tells it as a drag of it: start, change,
  // end. Without crossing it stops at the other thumb. False when nothing changed.
  bool KeyMove(Move move);
  // The positions one page key moves a thumb.
  int PageStep() const { return std::max(1, (maximum_ - minimum_) / 10); }

  // The channel's bands from y 0 to the client height, empty bands left out.
  std::vector<RangeBand> Bands() const;
  // Whether the tick scale can be drawn (a range and a channel with height).
  bool CanDrawTicks() const { return maximum_ > minimum_ && channelBottom_ > channelTop_; }

  std::function<void(const RangeCtrlNotify&)> notify;
  bool allowCross = true;

  int Minimum() const { return minimum_; }
  int Maximum() const { return maximum_; }
  bool Reversed() const { return reversed_; }
  const RangeThumb& Lower() const { return lower_; }
  const RangeThumb& Upper() const { return upper_; }
  int Hot() const { return hot_; }
  int Grabbed() const { return grabbed_; }
  int ChannelLeft() const { return channelLeft_; }
  int ChannelRight() const { return channelRight_; }
  int ChannelTop() const { return channelTop_; }
  int ChannelBottom() const { return channelBottom_; }
  int ClientHeight() const { return clientHeight_; }
  int ThumbWidth() const { return thumbW_; }
  int ThumbHeight() const { return thumbH_; }

 private:
  void Layout();
  void PlaceThumbs();
  void Notify(int code);
  bool DragTo(int y);
  bool SetThumb(RangeThumb& t, int v);
  void ClearThumb(RangeThumb& t, int end);
  int FirstThumb() const { return reversed_ ? kUpper : kLower; }
  int LastThumb() const { return reversed_ ? kLower : kUpper; }

  int thumbW_, thumbH_;
  int clientWidth_ = 0, clientHeight_ = 0;
  int minimum_ = 0, maximum_ = 100;
  bool reversed_ = false;
  RangeThumb lower_{false, 0, {}};
  RangeThumb upper_{false, 100, {}};
  int hot_ = kNone;
  int grabbed_ = kNone;
  int grabOffset_ = 0;
  int focused_ = kLower;
  int channelLeft_ = 0, channelRight_ = 0, channelTop_ = 0, channelBottom_ = 0;
};
