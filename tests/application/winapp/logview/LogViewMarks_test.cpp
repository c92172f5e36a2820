#include "application/winapp/logview/LogViewMarks.h"

#include <gtest/gtest.h>

#include "platform/com/comptr.h"

namespace {

ComPtr<IMarkingList> NewList() {
  ComPtr<IMarkingList> list;
  EXPECT_TRUE(CreateMarkingList(nullptr, &list));
  return list;
}

std::string CommentOf(IMarkingList* list, ULONG number) {
  ULONG key = 0;
  ComPtr<IStringEx> comment;
  if (list->GetMark(number, &key, &comment) != S_OK) return "<free>";
  return comment && comment->GetString() ? comment->GetString() : "";
}

TEST(ViewMarks, ToggleTakesTheLowestFreeNumber) {
  ComPtr<IMarkingList> list = NewList();
  ASSERT_EQ(list->SetMark(0, 100, nullptr), S_OK);
  ASSERT_EQ(list->SetMark(1, 200, nullptr), S_OK);
  ASSERT_EQ(list->SetMark(3, 300, nullptr), S_OK);
  ULONG number = 99;
  EXPECT_EQ(ToggleMarkAtKey(list.Get(), 500, &number), 1);
  EXPECT_EQ(number, 2u);
  EXPECT_EQ(ToggleMarkAtKey(list.Get(), 500, &number), 0);
  EXPECT_TRUE(list->IsMarkFree(2));
  EXPECT_EQ(ToggleMarkAtKey(list.Get(), 200, &number), 0);  // a marked row loses its mark
  EXPECT_TRUE(list->IsMarkFree(1));

  ComPtr<IMarkingList> full = NewList();
  for (ULONG n = 0; n < kMarkCount; ++n) ASSERT_EQ(full->SetMark(n, 1000 + n, nullptr), S_OK);
  EXPECT_EQ(ToggleMarkAtKey(full.Get(), 5, &number), -1);
  EXPECT_EQ(full->GetMarkCount(), static_cast<int>(kMarkCount));
}

TEST(ViewMarks, NextMarkGoesByRowsFirstThenByNumbers) {
  ComPtr<IMarkingMapper> mapper;
  ASSERT_TRUE(CreateMarkingMapper(&mapper));
  EXPECT_EQ(NextMarkNumber(mapper.Get(), 20, -1), -1);  // no marks: nothing
  mapper->Add(3, 50);
  mapper->Add(7, 10);
  struct Case {
    const char* what;
    std::int64_t cursor;
    LONG last;
    LONG next;
  };
  const Case cases[] = {
      {"no cursor: the first marked row", -1, -1, 7},
      {"the nearest marked row after the cursor", 20, -1, 3},
      {"after a jump: the next number", 50, 3, 7},
      {"numbers wrap over 98", 10, 7, 3},
      {"after the last marked row the rows wrap", 60, -1, 7},
      {"a marked cursor row is not its own next", 50, -1, 7},
      {"an out-of-range last jump counts as none", 20, 120, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NextMarkNumber(mapper.Get(), c.cursor, c.last), c.next);
  }
}

TEST(ViewMarks, StatusTextJoinsCommentLines) {
  EXPECT_EQ(MarkStatusText("Mark", "a\nb"), "Mark : a b");
  EXPECT_EQ(MarkStatusText("Mark", nullptr), "Mark : ");
}

TEST(ViewMarks, EditedMarksReplaceTheDocumentsMarks) {
  ComPtr<IMarkingList> doc = NewList();
  ComPtr<IStringEx> old;
  ASSERT_TRUE(CreateStringEx(&old, "old"));
  doc->SetMark(0, 10, old.Get());
  doc->SetMark(4, 40, old.Get());
  ComPtr<IMarkingList> copy;
  ASSERT_EQ(doc->Clone(&copy), S_OK);
  ComPtr<IStringEx> fresh;
  ASSERT_TRUE(CreateStringEx(&fresh, "new"));
  copy->SetMark(0, 10, fresh.Get());  // comment edited
  copy->RemoveMark(4);                // removed
  copy->SetMark(9, 90, nullptr);      // added
  ApplyEditedMarks(copy.Get(), doc.Get());
  EXPECT_EQ(CommentOf(doc.Get(), 0), "new");
  EXPECT_EQ(CommentOf(doc.Get(), 4), "<free>");
  EXPECT_EQ(CommentOf(doc.Get(), 9), "");
  EXPECT_EQ(doc->GetMarkCount(), 2);
}

TEST(ViewMarks, TimeMarkClicks) {
  TimeMarks m;
  m.Click(5, false);
  EXPECT_EQ(m.first, 5);
  EXPECT_EQ(m.second, -1);
  m.Click(9, false);
  EXPECT_EQ(m.second, 9);
  m.Click(12, false);  // both set: the second moves to the first
  EXPECT_EQ(m.first, 9);
  EXPECT_EQ(m.second, 12);
  m.Click(3, true);  // Shift replaces the second
  EXPECT_EQ(m.first, 9);
  EXPECT_EQ(m.second, 3);

  const TimeDifference t = MeasureTimeDifference(true, 1000, 0, true, 400, 0);
  EXPECT_TRUE(t.ok);
  EXPECT_EQ(t.kind, 1);
  EXPECT_EQ(t.value, -600);
  const TimeDifference p = MeasureTimeDifference(true, 1000, 80, false, 0, 24);
  EXPECT_EQ(p.kind, 0);
  EXPECT_EQ(p.value, -56);
}

}  // namespace
