#include "application/winapp/mainwnd/RangeCtrlModel.h"

#include <algorithm>
#include <utility>

RangeCtrlModel::RangeCtrlModel(int thumbWidth, int thumbHeight) : thumbW_(thumbWidth), thumbH_(thumbHeight) {
  Layout();
}

void RangeCtrlModel::SetClientSize(int width, int height) {
  clientWidth_ = width;
  clientHeight_ = height;
  Layout();
}

void RangeCtrlModel::Layout() {
  channelLeft_ = thumbW_;
  channelRight_ = std::max(channelLeft_, clientWidth_ - thumbW_);
  channelTop_ = thumbH_ / 2;
  channelBottom_ = std::max(channelTop_, clientHeight_ - (thumbH_ - thumbH_ / 2));
  PlaceThumbs();
}

void RangeCtrlModel::SetRange(int a, int b) {
  reversed_ = b < a;
  minimum_ = std::min(a, b);
  maximum_ = std::max(a, b);
  lower_.pos = lower_.enabled ? std::clamp(lower_.pos, minimum_, maximum_) : minimum_;
  upper_.pos = upper_.enabled ? std::clamp(upper_.pos, minimum_, maximum_) : maximum_;
  Layout();
}

bool RangeCtrlModel::SetThumb(RangeThumb& t, int v) {
  v = std::clamp(v, minimum_, maximum_);
  if (t.enabled && t.pos == v) return false;
  t.enabled = true;
  t.pos = v;
  PlaceThumbs();
  return true;
}

void RangeCtrlModel::ClearThumb(RangeThumb& t, int end) {
  t.enabled = false;
  t.pos = end;
  PlaceThumbs();
}

bool RangeCtrlModel::SetLowPos(int v) { return SetThumb(lower_, v); }
bool RangeCtrlModel::SetHighPos(int v) { return SetThumb(upper_, v); }
void RangeCtrlModel::ClearLowPos() { ClearThumb(lower_, minimum_); }
void RangeCtrlModel::ClearHighPos() { ClearThumb(upper_, maximum_); }

int RangeCtrlModel::YOf(int v) const {
  if (maximum_ == minimum_) return channelTop_;
  int a = channelTop_, b = channelBottom_;
  if (reversed_) std::swap(a, b);
  const long long num = static_cast<long long>(maximum_ - v) * a + static_cast<long long>(v - minimum_) * b;
  return static_cast<int>(num / (maximum_ - minimum_));
}

int RangeCtrlModel::ValueAt(int y) const {
  if (channelBottom_ == channelTop_) return minimum_;
  int lo = minimum_, hi = maximum_;
  if (reversed_) std::swap(lo, hi);
  const long long num =
      static_cast<long long>(channelBottom_ - y) * lo + static_cast<long long>(y - channelTop_) * hi;
  return static_cast<int>(num / (channelBottom_ - channelTop_));
}

void RangeCtrlModel::PlaceThumbs() {
  const int leftX = 0, rightX = channelRight_;
  lower_.rect = {reversed_ ? rightX : leftX, YOf(lower_.pos) - thumbH_ / 2, thumbW_, thumbH_};
  upper_.rect = {reversed_ ? leftX : rightX, YOf(upper_.pos) - thumbH_ / 2, thumbW_, thumbH_};
}

void RangeCtrlModel::Notify(int code) {
  if (!notify) return;
  notify(RangeCtrlNotify{code, lower_.enabled ? 1 : 0, lower_.pos, upper_.enabled ? 1 : 0, upper_.pos});
}

bool RangeCtrlModel::MouseMove(int x, int y) {
  if (grabbed_ != kNone) return DragTo(y);
  const int hot = lower_.rect.Contains(x, y) ? kLower : (upper_.rect.Contains(x, y) ? kUpper : kNone);
  if (hot == hot_) return false;
  hot_ = hot;
  return true;
}

bool RangeCtrlModel::MouseLeave() {
  if (hot_ == kNone) return false;
  hot_ = kNone;
  return true;
}

bool RangeCtrlModel::LButtonDown(int x, int y) {
  if (hot_ == kNone || grabbed_ != kNone) return false;
  RangeThumb& t = hot_ == kLower ? lower_ : upper_;
  // The press must still lie on the hot thumb (a press without a move in between does not).
  if (!t.rect.Contains(x, y)) return false;
  grabOffset_ = t.rect.y + thumbH_ / 2 - y;
  t.enabled = true;
  grabbed_ = hot_;
  Notify(1);
  return true;
}

bool RangeCtrlModel::DragTo(int y) {
  RangeThumb& t = grabbed_ == kLower ? lower_ : upper_;
  int v = std::clamp(ValueAt(std::clamp(y + grabOffset_, channelTop_, channelBottom_)), minimum_, maximum_);
  // Without crossing a thumb stops at the other one (both positions lie within the range).
  if (!allowCross) v = grabbed_ == kLower ? std::min(v, upper_.pos) : std::max(v, lower_.pos);
  bool repaint = false;
  const int top = YOf(v) - thumbH_ / 2;
  if (top != t.rect.y) {
    t.rect.y = top;
    repaint = true;
  }
  if (v != t.pos) {
    t.pos = v;
    Notify(2);
  }
  return repaint;
}

bool RangeCtrlModel::EndDrag() {
  if (grabbed_ == kNone) return false;
  grabbed_ = kNone;
  Notify(3);
  return true;
}

bool RangeCtrlModel::FocusNext(bool forward) {
  const int to = forward ? LastThumb() : FirstThumb();
  if (focused_ == to) return false;
  focused_ = to;
  return true;
}

bool RangeCtrlModel::KeyMove(Move move) {
  if (grabbed_ != kNone) return false;  // a drag of the mouse has the thumbs
  const int which = focused_;
  RangeThumb& t = which == kLower ? lower_ : upper_;
  // The top of the channel holds the maximum on a reversed scale, the minimum otherwise.
  const int up = reversed_ ? 1 : -1;
  const int top = reversed_ ? maximum_ : minimum_, bottom = reversed_ ? minimum_ : maximum_;
  int v = t.pos;
  switch (move) {
    case kStepUp: v += up; break;
    case kStepDown: v -= up; break;
    case kPageUp: v += up * PageStep(); break;
    case kPageDown: v -= up * PageStep(); break;
    case kToTop: v = top; break;
    case kToBottom: v = bottom; break;
  }
  v = std::clamp(v, minimum_, maximum_);
  if (!allowCross) v = which == kLower ? std::min(v, upper_.pos) : std::max(v, lower_.pos);
  if (t.enabled && v == t.pos) return false;
  // Told as the mouse tells a drag; the owner puts the thumbs back only once it has ended.
  grabbed_ = which;
  t.enabled = true;
  Notify(1);
  if (v != t.pos) {
    t.pos = v;
    PlaceThumbs();
    Notify(2);
  }
  grabbed_ = kNone;
  Notify(3);
  return true;
}

std::vector<RangeBand> RangeCtrlModel::Bands() const {
  std::vector<RangeBand> bands;
  auto add = [&](int top, int bottom, bool span) {
    top = std::clamp(top, 0, clientHeight_);
    bottom = std::clamp(bottom, 0, clientHeight_);
    if (bottom > top) bands.push_back({top, bottom, span});
  };
  if (!lower_.enabled && !upper_.enabled) {
    add(0, channelTop_, true);
    add(channelTop_, channelBottom_, false);
    add(channelBottom_, clientHeight_, true);
    return bands;
  }
  int yLow = lower_.enabled ? YOf(lower_.pos) : (reversed_ ? channelBottom_ : channelTop_);
  int yHigh = upper_.enabled ? YOf(upper_.pos) : (reversed_ ? channelTop_ : channelBottom_);
  if (reversed_) std::swap(yLow, yHigh);
  if (upper_.pos < lower_.pos) {
    // Crossed thumbs: the values outside the pair are marked.
    const int d = std::max(1, yLow - yHigh);
    add(0, yHigh, true);
    add(yHigh, yHigh + d, false);
    add(yHigh + d, clientHeight_, true);
  } else {
    const int d = std::max(1, yHigh - yLow);
    add(0, channelTop_, true);
    add(channelTop_, yLow, false);
    add(yLow, yLow + d, true);
    add(yLow + d, channelBottom_, false);
    add(channelBottom_, clientHeight_, true);
  }
  return bands;
}
