/*
 * Checks the list that ties mark numbers to keys and comments, and the mapper that keeps several
 * values under one key. Each list test starts with an empty list and a recorder that was advised
 * twice, then compares the return codes, the list's state and the notices the recorder received.
 * The accepted numbers are 0 to 98, and a key belongs to one mark at a time.
 */
#include "application/winapp/logdoc/MarkingList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"

namespace {

// Turns each notice into text, so that comparing one vector checks the kind, arguments, count and
// order of the calls.
class Recorder : public RCObjectRootEx<RCObjectSingleThreadModel>, public IMarkChangeCallback {
 public:
  void SetMark(ULONG number, ULONG key) override { calls.push_back("set " + std::to_string(number) + "," + std::to_string(key)); }
  void RemoveMark(ULONG number) override { calls.push_back("remove " + std::to_string(number)); }
  std::vector<std::string> calls;
};

struct MarkingListTest : ::testing::Test {
  MarkingListTest() {
    CreateMarkingList(nullptr, &list);
    RCObject2<Recorder>::Create(&recorder);
    list->Advise(recorder.Get(), true);
    list->Advise(recorder.Get(), true);  // listed once
  }
  ComPtr<IMarkingList> list;
  ComPtr<Recorder> recorder;
};

TEST_F(MarkingListTest, FindFreeMark) {
  // Starts at a value the search should not return, so a 0 proves that the result was written.
  ULONG n = 77;
  EXPECT_EQ(list->FindFreeMark(&n, 0), S_OK);
  EXPECT_EQ(n, 0u);
  // The keys differ on purpose: setting a key again would free the mark that held it.
  for (ULONG i = 0; i < 5; ++i) list->SetMark(i, 100 + i, nullptr);
  EXPECT_EQ(list->FindFreeMark(&n, 0), S_OK);
  EXPECT_EQ(n, 5u);
  list->SetMark(98, 1, nullptr);
  // The search goes up from the start number and does not wrap: 5 to 97 are free, yet none is
  // found from 98. A start of 99, one past the last mark, is an empty search, while 100 is an
  // error.
  EXPECT_EQ(list->FindFreeMark(&n, 98), S_FALSE);
  EXPECT_EQ(list->FindFreeMark(&n, 99), S_FALSE);
  EXPECT_EQ(list->FindFreeMark(&n, 100), E_INVALIDARG);
}

TEST_F(MarkingListTest, SetGetRemoveAndObservers) {
  EXPECT_EQ(list->SetMark(3, 40, nullptr), S_OK);
  ULONG key = 0;
  ComPtr<IStringEx> comment;
  ASSERT_EQ(list->GetMark(3, &key, &comment), S_OK);
  EXPECT_EQ(key, 40u);
  ASSERT_TRUE(comment);  // an empty text, never none
  EXPECT_STREQ(comment->GetString(), "");
  EXPECT_EQ(list->GetMark(4, &key, &comment), S_FALSE);

  EXPECT_EQ(list->RemoveMark(4), S_FALSE);
  EXPECT_EQ(list->RemoveMark(3), S_OK);
  EXPECT_EQ(list->FindMarkByKey(40, &key, &comment), S_FALSE);
  // One entry per change although the recorder was advised twice, and none for the failed removal
  // of mark 4.
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"set 3,40", "remove 3"}));

  list->SetMark(1, 5, nullptr);
  list->Advise(recorder.Get(), false);
  list->SetMark(2, 6, nullptr);
  list->RemoveAll();
  EXPECT_EQ(list->GetMarkCount(), 0);
  for (ULONG i = 0; i < kMarkCount; ++i) EXPECT_TRUE(list->IsMarkFree(i));
  // The third call is "set 1,5"; the later set and RemoveAll came after the recorder was taken off
  // the list.
  EXPECT_EQ(recorder->calls.size(), 3u);
}

// Re-setting a mark drops its earlier key; setting a key another mark holds frees that mark.
TEST_F(MarkingListTest, OneKeyOneMark) {
  list->SetMark(2, 10, nullptr);
  list->SetMark(2, 11, nullptr);  // re-set with another key
  ULONG n = 0;
  EXPECT_EQ(list->FindMarkByKey(10, &n, nullptr), S_FALSE);
  EXPECT_EQ(list->FindMarkByKey(11, &n, nullptr), S_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(list->GetMarkCount(), 1);

  list->SetMark(5, 11, nullptr);  // toggled onto another number
  EXPECT_TRUE(list->IsMarkFree(2));
  EXPECT_EQ(list->FindMarkByKey(11, &n, nullptr), S_OK);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(list->GetMarkCount(), 1);
  // A new key for the same number gives no removal notice. When key 11 moves from 2 to 5, the
  // removal of 2 is reported before the set, so an observer never sees the key on two marks.
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"set 2,10", "set 2,11", "remove 2", "set 5,11"}));

  EXPECT_EQ(list->RemoveMark(5), S_OK);
  EXPECT_EQ(list->GetMarkCount(), 0);
}

TEST_F(MarkingListTest, NumbersOutsideTheListAreRefused) {
  ULONG key = 0;
  // 99 is the first number refused, and 0xFFFFFFFF would pass an upper limit check if it were
  // taken as a signed -1.
  for (ULONG n : {99u, 100u, 0xFFFFFFFFu}) {
    EXPECT_EQ(list->SetMark(n, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(list->GetMark(n, &key, nullptr), E_INVALIDARG);
    EXPECT_EQ(list->RemoveMark(n), E_INVALIDARG);
    EXPECT_FALSE(list->IsMarkFree(n));
  }
  EXPECT_EQ(list->GetMarkCount(), 0);
  EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(MarkingListTest, CloneCopiesMarksWithoutObservers) {
  ComPtr<IStringEx> c3, c7;
  CreateStringEx(&c3, "three");
  CreateStringEx(&c7, "seven");
  list->SetMark(3, 30, c3.Get());
  list->SetMark(7, 70, c7.Get());
  const std::size_t before = recorder->calls.size();
  ComPtr<IMarkingList> clone;
  ASSERT_EQ(list->Clone(&clone), S_OK);
  EXPECT_EQ(recorder->calls.size(), before);
  EXPECT_EQ(clone->GetMarkCount(), 2);
  ULONG key = 0;
  ComPtr<IStringEx> c;
  ASSERT_EQ(clone->GetMark(7, &key, &c), S_OK);
  EXPECT_EQ(key, 70u);
  // The clone hands out the same comment object, not a copy of its text.
  EXPECT_EQ(c.Get(), c7.Get());
  clone->RemoveMark(3);
  EXPECT_EQ(recorder->calls.size(), before);
  EXPECT_FALSE(list->IsMarkFree(3));
}

// Values are grouped by key and the count is of keys: 5 and 2 under 100 and 9 under 40 make 2.
TEST(MarkingMapperTest, AddLookupRemove) {
  ComPtr<IMarkingMapper> m;
  ASSERT_TRUE(CreateMarkingMapper(&m));
  m->Add(5, 100);
  m->Add(2, 100);
  m->Add(9, 40);
  EXPECT_EQ(m->GetCount(), 2);
  const LONG* values = nullptr;
  ULONG count = 0;
  ASSERT_TRUE(m->Lookup(100, &values, &count, true));
  EXPECT_EQ(std::vector<LONG>(values, values + count), (std::vector<LONG>{2, 5}));
  // Without the exact flag the lookup takes the nearest key at or above the one asked for: 50
  // finds 100, but 101 finds nothing.
  ASSERT_TRUE(m->Lookup(50, &values, &count, false));
  EXPECT_EQ(std::vector<LONG>(values, values + count), (std::vector<LONG>{2, 5}));
  EXPECT_FALSE(m->Lookup(50, &values, &count, true));
  EXPECT_FALSE(m->Lookup(101, &values, &count, false));
  // 9 was the last value under key 40, so the key goes with it and the count falls to 1.
  EXPECT_TRUE(m->Remove(9));
  EXPECT_EQ(m->GetCount(), 1);
  EXPECT_FALSE(m->Remove(9));
  ULONG key = 0;
  ASSERT_TRUE(m->FindKeyOf(2, &key));
  EXPECT_EQ(key, 100u);
  m->Add(2, 100);  // duplicates are kept
  EXPECT_TRUE(m->Remove(2));
  EXPECT_TRUE(m->FindKeyOf(2, &key));
  m->Clear();
  EXPECT_EQ(m->GetCount(), 0);
}

}  // namespace
