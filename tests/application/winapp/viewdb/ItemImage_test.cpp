/*
 * Checks a tree of item images: how an image keeps its breaks and rectangle, how a parent grows
 * with its children, and in what order enumeration, hit testing and a full walk give them back.
 * Image builds each node and gives it a kind number. Kinds reads an enumerator back as those
 * numbers, so an order in the tree is compared as a plain list. Rectangles include their bottom
 * edge: 0 to 39 is 40 high.
 */
#include "application/winapp/viewdb/ItemImage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

ComPtr<IItemImage> Image(ImageRect r, std::vector<int> breaks = {}, int kind = 0) {
  ComPtr<IItemImage> image;
  EXPECT_TRUE(CreateEmptyItemImage(&image));
  image->SetRect(&r);
  for (int b : breaks) image->AddBreak(b);
  image->SetContent(kind, nullptr);
  return image;
}

std::vector<int> Kinds(IEnumItemImage* e) {
  std::vector<int> kinds;
  for (;;) {
    // A new pointer each turn, so the previous image is released first; the enumerator is left at
    // its end.
    ComPtr<IItemImage> image;
    if (e->Next(1, &image, nullptr) != S_OK) break;
    kinds.push_back(image->GetKind());
  }
  return kinds;
}

TEST(ItemImage, BreaksAndHeight) {
  // Breaks are kept sorted and without duplicates: 20, 0, 20 becomes 0, 20.
  auto image = Image({0, 0, 99, 39}, {20, 0, 20});
  EXPECT_EQ(2, image->GetBreakCount());
  int b = -1;
  EXPECT_EQ(S_OK, image->GetBreak(1, &b));
  EXPECT_EQ(20, b);
  EXPECT_EQ(S_OK, image->GetBreak(2, &b));
  EXPECT_EQ(40, b);  // the height
  b = -7;
  EXPECT_EQ(S_FALSE, image->GetBreak(3, &b));
  EXPECT_EQ(-7, b);
  ComPtr<IUnknown> none;
  EXPECT_EQ(E_FAIL, image->QueryContent(IID_IUnknown, none.PutVoid()));
}

TEST(ItemImage, ChildrenWidenTheRectangleAndCarryTheirBreaks) {
  auto page = Image({0, 0, 0, 0});
  auto a = Image({0, 0, 99, 19}, {0}, 1);
  auto b = Image({0, 0, 99, 39}, {0, 20}, 2);
  // Moves b to 20..59 and its breaks to 20 and 40, so with a's 0 the page gets three.
  b->Offset(0, 20);
  EXPECT_EQ(S_OK, page->AppendChild(a.Get()));
  EXPECT_EQ(S_OK, page->AppendChild(b.Get()));
  ImageRect r;
  page->GetRect(&r);
  EXPECT_EQ(59, r.bottom);
  EXPECT_EQ(3, page->GetBreakCount());
  int y = 0;
  page->GetBreak(2, &y);
  EXPECT_EQ(40, y);
  auto c = Image({0, -20, 99, -1}, {0}, 3);
  EXPECT_EQ(S_OK, page->InsertChild(c.Get()));
  page->GetRect(&r);
  EXPECT_EQ(-20, r.top);
  page->GetBreak(0, &y);
  EXPECT_EQ(-20, y);

  ComPtr<IEnumItemImage> e;
  ASSERT_EQ(S_OK, page->EnumChildren(&e));
  EXPECT_EQ((std::vector<int>{3, 1, 2}), Kinds(e.Get()));

  // Moving the page moves the whole tree.
  page->Offset(5, 100);
  b->GetRect(&r);
  EXPECT_EQ(120, r.top);
  EXPECT_EQ(5, r.left);

  // Takes out c, the one inserted in front; a and b stay at 100..119 and 120..159.
  EXPECT_EQ(S_OK, page->RemoveFirstChild());
  page->GetRect(&r);
  EXPECT_EQ(0, r.top);  // the union is taken from (0, 0)
  EXPECT_EQ(159, r.bottom);
  EXPECT_EQ(3, page->GetBreakCount());
}

TEST(ItemImage, HitTestAndWalkAreDepthFirst) {
  auto root = Image({0, 0, 0, 0});
  auto row = Image({0, 0, 99, 19}, {0}, 1);
  auto cell = Image({10, 0, 29, 19}, {}, 2);
  auto other = Image({50, 0, 59, 19}, {}, 3);
  row->AppendChild(cell.Get());
  row->AppendChild(other.Get());
  row->SetContent(1, nullptr);
  auto row2 = Image({0, 20, 99, 39}, {0}, 4);
  root->AppendChild(row.Get());
  root->AppendChild(row2.Get());

  ComPtr<IEnumItemImage> hits;
  ASSERT_EQ(S_OK, root->HitTest(ImagePoint{15, 5}, &hits));
  hits->Reset();
  // The root's rectangle holds the point too, but the root is not listed; the walk below does
  // start with it (kind 0).
  EXPECT_EQ((std::vector<int>{1, 2}), Kinds(hits.Get()));
  ASSERT_EQ(S_OK, root->HitTest(ImagePoint{200, 5}, &hits));
  hits->Reset();
  EXPECT_TRUE(Kinds(hits.Get()).empty());

  ComPtr<IEnumItemImage> walk;
  ASSERT_EQ(S_OK, root->WalkThrough(&walk));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), Kinds(walk.Get()));
}

}  // namespace
