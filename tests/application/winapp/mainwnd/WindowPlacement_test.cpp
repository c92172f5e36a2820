#include "application/winapp/mainwnd/WindowPlacement.h"

#include <gtest/gtest.h>

namespace {

WindowPlacement Sample() {
  WindowPlacement p;
  p.flags = 2;
  p.showCmd = WindowPlacement::kShowMaximized;
  p.minX = -32000, p.minY = -32000, p.maxX = -1, p.maxY = -1;
  p.left = 100, p.top = 50, p.right = 900, p.bottom = 650;
  return p;
}

TEST(WindowPlacement, RecordLayout) {
  const auto bytes = Sample().Encode();
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(bytes[0], 44);  // length field
  EXPECT_EQ(bytes[4], 2);   // flags
  EXPECT_EQ(bytes[8], 3);   // show command
  EXPECT_EQ(bytes[28], 100);  // normal rectangle's left
  EXPECT_EQ(bytes[40], 650 & 0xFF);
  EXPECT_EQ(bytes[41], 650 >> 8);
  const auto back = WindowPlacement::Decode(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Encode(), bytes);
  EXPECT_EQ(back->minX, -32000);
}

TEST(WindowPlacement, WrongLengthsAreIgnored) {
  const auto bytes = Sample().Encode();
  std::vector<std::uint8_t> v(bytes.begin(), bytes.end());
  EXPECT_FALSE(WindowPlacement::Decode(std::span(v).first(43)));
  v.push_back(0);
  EXPECT_FALSE(WindowPlacement::Decode(v));
  EXPECT_FALSE(WindowPlacement::Decode({}));
  // 44 bytes whose length field is not 44.
  auto wrongField = bytes;
  wrongField[0] = 40;
  EXPECT_FALSE(WindowPlacement::Decode(wrongField));
}

TEST(WindowPlacement, ProfileText) {
  const std::string text = PlacementToProfileText(Sample());
  EXPECT_EQ(text.size(), 88u);
  EXPECT_EQ(text.substr(0, 8), "2C000000");
  ASSERT_TRUE(PlacementFromProfileText(text));
  EXPECT_EQ(PlacementFromProfileText(text)->Encode(), Sample().Encode());
  EXPECT_FALSE(PlacementFromProfileText(text.substr(0, 86)));  // 43 bytes
  EXPECT_FALSE(PlacementFromProfileText(text + "00"));         // 45 bytes
  EXPECT_FALSE(PlacementFromProfileText(text.substr(0, 87)));  // half a byte
  std::string bad = text;
  bad[10] = 'x';
  EXPECT_FALSE(PlacementFromProfileText(bad));
  EXPECT_FALSE(PlacementFromProfileText(""));
}

TEST(WindowPlacement, RestoredOnlyOntoAVisibleArea) {
  const std::vector<PlacementArea> displays = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    int left, top, right, bottom;
    bool visible;
  };
  const Case cases[] = {
      {100, 50, 900, 650, true},
      {2000, 100, 2800, 700, true},     // on the second display
      {-790, 10, 10, 600, false},       // only 10 pixels reach the first display
      {-700, 10, 100, 600, true},       // 100 pixels are enough to grab it
      {4000, 100, 4800, 700, false},    // a display that was removed
      {100, 1070, 900, 1670, false},    // below every display
      {500, 500, 500, 900, false},      // empty rectangle
      {900, 650, 100, 50, false},       // turned inside out
      {10, 10, 30, 30, true},           // a tiny window inside counts as visible
  };
  for (const Case& c : cases) {
    WindowPlacement p;
    p.left = c.left, p.top = c.top, p.right = c.right, p.bottom = c.bottom;
    EXPECT_EQ(PlacementIsVisible(p, displays), c.visible) << c.left << "," << c.top << "," << c.right << "," << c.bottom;
  }
  WindowPlacement p = Sample();
  EXPECT_FALSE(PlacementIsVisible(p, {}));  // no display
}

// What a frame reports while the window manager maximises or minimises it, in the orders a
// manager may report them, and the normal rectangle the record then keeps.
TEST(WindowPlacement, NormalRectangleOfAMaximisedOrMinimisedFrame) {
  const PlacementArea normal{100, 80, 500, 400};
  const PlacementArea maximised{0, 20, 1280, 1004};
  struct Step {
    enum Kind { Move, Size } kind;
    int a, b;
  };
  struct Case {
    const char* what;
    std::vector<Step> seen;  // moves and sizes the frame reported as not maximised
    PlacementArea current;
    bool maximized, iconized;
    PlacementArea expected;
  };
  const Case cases[] = {
      {"normal: its own rectangle", {{Step::Move, 100, 80}, {Step::Size, 500, 400}}, normal, false, false, normal},
      {"maximised, the state known before the geometry",
       {{Step::Move, 100, 80}, {Step::Size, 500, 400}}, maximised, true, false, normal},
      {"maximised, the geometry reported before the state",
       {{Step::Move, 100, 80}, {Step::Size, 500, 400}, {Step::Move, 0, 20}, {Step::Size, 1280, 1004}},
       maximised, true, false, normal},
      {"maximised, the move before the state and the size after it",
       {{Step::Move, 100, 80}, {Step::Size, 500, 400}, {Step::Move, 0, 20}}, maximised, true, false, normal},
      {"the same geometry reported twice before the state",
       {{Step::Move, 100, 80}, {Step::Size, 500, 400}, {Step::Move, 0, 20}, {Step::Size, 1280, 1004},
        {Step::Move, 0, 20}, {Step::Size, 1280, 1004}},
       maximised, true, false, normal},
      {"moved and resized by the user, then maximised",
       {{Step::Move, 10, 10}, {Step::Size, 300, 200}, {Step::Move, 100, 80}, {Step::Size, 500, 400},
        {Step::Move, 0, 20}, {Step::Size, 1280, 1004}},
       maximised, true, false, normal},
      {"minimised: the rectangle it kept", {{Step::Move, 100, 80}, {Step::Size, 500, 400}}, normal, false, true, normal},
      {"never followed: its own rectangle", {}, maximised, true, false, maximised},
  };
  for (const Case& c : cases) {
    NormalRectTracker tracker;
    for (const Step& s : c.seen) {
      if (s.kind == Step::Move) tracker.Moved(s.a, s.b);
      else tracker.Sized(s.a, s.b);
    }
    const PlacementArea got = tracker.Normal(c.current, c.maximized, c.iconized);
    EXPECT_EQ(got.x, c.expected.x) << c.what;
    EXPECT_EQ(got.y, c.expected.y) << c.what;
    EXPECT_EQ(got.width, c.expected.width) << c.what;
    EXPECT_EQ(got.height, c.expected.height) << c.what;
  }
}

}  // namespace
