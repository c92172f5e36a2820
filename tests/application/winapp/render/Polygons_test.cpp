/*
 * Checks a list of shapes that is filled through a builder and read back by index as polygons.
 * Rectangles go in with one call, free shapes through a begin, points and end sequence, and both
 * kinds share one numbering in the order they were completed.
 */
#include "application/winapp/render/Polygons.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::pair<int, int>> PointsOf(IPolygons* list, ULONG index) {
  ComPtr<IPolygon> p;
  EXPECT_EQ(list->GetPolygon(index, &p), S_OK);
  ULONG n = 0;
  // Asking with no buffer yields the count; S_FALSE means the buffer was too short, so an empty
  // shape answers S_OK at once.
  const HRESULT counted = p->GetPoints(nullptr, 0, &n);
  EXPECT_EQ(counted, n == 0 ? S_OK : S_FALSE);
  std::vector<ImagePoint> points(n);
  EXPECT_EQ(p->GetPoints(points.data(), n, &n), S_OK);
  std::vector<std::pair<int, int>> out;
  for (const ImagePoint& q : points) out.emplace_back(q.x, q.y);
  return out;
}

using Points = std::vector<std::pair<int, int>>;

TEST(Polygons, RectanglesAndFreeShapesKeepTheirOrder) {
  ComPtr<IPolygonsBuilder> list;
  ASSERT_TRUE(CreatePolygons(&list));
  ComPtr<IPolygon> none;
  EXPECT_EQ(list->GetPolygon(0, &none), S_FALSE);
  EXPECT_FALSE(none);

  EXPECT_FALSE(list->AddPoint(1, 1));  // nothing in progress
  EXPECT_FALSE(list->EndPolygon());
  EXPECT_TRUE(list->AddRect({10, 20, 30, 40}));
  EXPECT_TRUE(list->BeginPolygon());
  EXPECT_TRUE(list->AddPoint(99, 99));
  EXPECT_TRUE(list->BeginPolygon());  // the first free shape never reaches the list
  EXPECT_TRUE(list->AddPoint(1, 2));
  EXPECT_TRUE(list->AddPoint(3, 4));
  EXPECT_TRUE(list->AddPoint(5, 6));
  EXPECT_TRUE(list->EndPolygon());
  EXPECT_FALSE(list->AddPoint(7, 8));
  EXPECT_TRUE(list->BeginPolygon());
  EXPECT_TRUE(list->EndPolygon());  // an empty shape
  EXPECT_TRUE(list->AddRect({0, 0, 0, 0}));

  // The rectangle is read as left, top, right, bottom and becomes its four corners, starting at
  // left-top and going through right-top.
  EXPECT_EQ(PointsOf(list.Get(), 0), (Points{{10, 20}, {30, 20}, {30, 40}, {10, 40}}));
  EXPECT_EQ(PointsOf(list.Get(), 1), (Points{{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(PointsOf(list.Get(), 2), Points{});
  // A rectangle without area keeps its four points instead of being dropped.
  EXPECT_EQ(PointsOf(list.Get(), 3), (Points{{0, 0}, {0, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(list->GetPolygon(4, &none), S_FALSE);
}

TEST(Polygons, ShortBufferGetsTheCountOnly) {
  ComPtr<IPolygonsBuilder> list;
  ASSERT_TRUE(CreatePolygons(&list));
  list->AddRect({1, 2, 3, 4});
  ComPtr<IPolygon> p;
  ASSERT_EQ(list->GetPolygon(0, &p), S_OK);
  // The -1 marks show whether a refused call wrote anything: three places are too few for four
  // corners, so only the count may change.
  ImagePoint buffer[3] = {{-1, -1}, {-1, -1}, {-1, -1}};
  ULONG n = 0;
  EXPECT_EQ(p->GetPoints(buffer, 3, &n), S_FALSE);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(buffer[0].x, -1);
}

// List and polygon are separate objects, and neither answers for the other's interface.
TEST(Polygons, InterfacesAnswered) {
  ComPtr<IPolygonsBuilder> list;
  ASSERT_TRUE(CreatePolygons(&list));
  list->AddRect({1, 2, 3, 4});
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(list->QueryInterface(IUnknown::iid, unknown.PutVoid()), S_OK);
  ComPtr<IPolygon> wrong;
  EXPECT_EQ(list->QueryInterface(IPolygon::iid, wrong.PutVoid()), E_NOINTERFACE);
  ComPtr<IPolygon> p;
  list->GetPolygon(0, &p);
  ComPtr<IPolygonsBuilder> back;
  EXPECT_EQ(p->QueryInterface(IPolygonsBuilder::iid, back.PutVoid()), E_NOINTERFACE);
}

}  // namespace
