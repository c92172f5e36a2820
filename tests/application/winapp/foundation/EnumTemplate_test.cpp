/*
 * Plays one script of Next, Skip and Reset calls against two kinds of enumerator, one over counted
 * item pointers and one over plain bytes, then checks cloning and the empty list. kScript holds
 * the calls with their answers. RunScript sends Skip and Reset to the enumerator itself and leaves
 * Next to a NextFn, so that PointerNext and ValueNext can turn what they fetch into the same ids.
 * Each step starts at the position the previous one left, so the order of the script matters.
 * g_items counts live items and shows whether every reference was given back.
 */
#include "application/winapp/foundation/EnumTemplate.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/com/comptr.h"

namespace {
struct IItem : IUnknown {
  virtual int Id() = 0;

 protected:
  ~IItem() = default;
};

int g_items = 0;

class Item : public RCObjectRootEx<RCObjectSingleThreadModel>, public IItem {
 public:
  Item() { ++g_items; }
  ~Item() { --g_items; }
  // Create passes the id on to this method; answering false would make Create fail.
  bool Setup(int id) {
    id_ = id;
    return true;
  }
  int Id() override { return id_; }

 private:
  int id_ = 0;
};

// One step of a script over an enumerator of five items (ids 0..4) and what it must answer.
struct Step {
  enum Op { Next, Skip, Reset } op;
  ULONG n;
  HRESULT result;
  std::vector<int> ids;  // ids fetched by Next
};

// The position runs 0, 2, 2, 3, 5 and stays at the end until the first Reset. Next answers S_FALSE
// exactly when it fetched nothing, which includes a request for zero items in the middle of the
// list.
const std::vector<Step> kScript = {
    {Step::Next, 2, S_OK, {0, 1}},
    {Step::Next, 0, S_FALSE, {}},
    {Step::Skip, 1, S_OK, {}},
    {Step::Next, 3, S_OK, {3, 4}},  // fewer than asked is still S_OK
    {Step::Next, 1, S_FALSE, {}},
    {Step::Reset, 0, S_OK, {}},
    {Step::Skip, 9, S_OK, {}},  // past the end
    {Step::Next, 5, S_FALSE, {}},
    {Step::Reset, 0, S_OK, {}},
    {Step::Next, 5, S_OK, {0, 1, 2, 3, 4}},
};

// Next of n items, returning the ids fetched.
using NextFn = std::function<HRESULT(ULONG n, ULONG* fetched, std::vector<int>* ids)>;

// The callback must wrap the same enumerator as e, because both move one position.
template <class T>
void RunScript(IEnumTemplate<T>* e, const NextFn& next) {
  for (std::size_t i = 0; i < kScript.size(); ++i) {
    const Step& s = kScript[i];
    SCOPED_TRACE(i);
    if (s.op == Step::Skip) {
      EXPECT_EQ(e->Skip(s.n), s.result);
    } else if (s.op == Step::Reset) {
      EXPECT_EQ(e->Reset(), s.result);
    } else {
      std::vector<int> got;
      // No step fetches 99 items, so Next has to write the count even when it is zero.
      ULONG fetched = 99;
      EXPECT_EQ(next(s.n, &fetched, &got), s.result);
      EXPECT_EQ(fetched, got.size());
      EXPECT_EQ(got, s.ids);
    }
  }
}

// The callback keeps a bare pointer, so the enumerator must outlive it.
NextFn PointerNext(IEnumTemplate<IItem*>* e) {
  return [e](ULONG n, ULONG* fetched, std::vector<int>* ids) {
    // The extra slot is a guard behind the requested range, and keeps the array non-empty when n
    // is 0.
    std::vector<IItem*> items(n + 1, nullptr);
    const HRESULT hr = e->Next(n, items.data(), fetched);
    for (ULONG i = 0; i < *fetched; ++i) {
      ids->push_back(items[i]->Id());
      // Each fetched pointer carries its own reference; without this Release the items would never
      // be deleted.
      items[i]->Release();
    }
    EXPECT_EQ(items[n], nullptr);  // nothing written past the count
    return hr;
  };
}

NextFn ValueNext(IEnumTemplate<BYTE>* e) {
  return [e](ULONG n, ULONG* fetched, std::vector<int>* ids) {
    std::vector<BYTE> items(n + 1, 0xEE);
    const HRESULT hr = e->Next(n, items.data(), fetched);
    // The bytes start at 0x80, so 0x83 becomes id 3. The guard value 0xEE is none of them.
    for (ULONG i = 0; i < *fetched; ++i) ids->push_back(items[i] - 0x80);
    EXPECT_EQ(items[n], 0xEE);
    return hr;
  };
}

std::vector<ComPtr<IItem>> MakeItems(int count) {
  std::vector<ComPtr<IItem>> items;
  for (int i = 0; i < count; ++i) {
    IItem* p = nullptr;
    EXPECT_TRUE((RCObject2<Item, int>::Create(&p, i)));
    // Attach takes over the reference that Create handed out.
    items.push_back(ComPtr<IItem>::Attach(p));
  }
  return items;
}
}  // namespace

TEST(EnumSmartPtrList, NextSkipResetFollowTheScript) {
  {
    auto items = MakeItems(5);
    ComPtr<IEnumTemplate<IItem*>> e;
    ASSERT_TRUE(CreateEnumSmartPtrList<IItem>(items.begin(), items.end(), &e));
    items.clear();  // the list holds its own references
    EXPECT_EQ(g_items, 5);
    RunScript(e.Get(), PointerNext(e.Get()));
  }
  // The inner scope has ended by now, so the enumerator has dropped its list.
  EXPECT_EQ(g_items, 0);
}

TEST(EnumTemplate, NextSkipResetFollowTheScript) {
  const BYTE bytes[] = {0x80, 0x81, 0x82, 0x83, 0x84};
  ComPtr<IEnumTemplate<BYTE>> e;
  ASSERT_TRUE(CreateEnumTemplate<BYTE>(std::begin(bytes), std::end(bytes), &e));
  RunScript(e.Get(), ValueNext(e.Get()));
}

TEST(EnumSmartPtrList, CloneSharesTheListAndMovesIndependently) {
  {
    auto items = MakeItems(5);
    IItem* raw[] = {items[0].Get(), items[1].Get(), items[2].Get(), items[3].Get(), items[4].Get()};
    ComPtr<IEnumTemplate<IItem*>> e;
    ASSERT_TRUE(CreateEnumSmartPtrList<IItem>(std::begin(raw), std::end(raw), &e));
    items.clear();
    std::vector<int> ids;
    ULONG fetched = 0;
    PointerNext(e.Get())(1, &fetched, &ids);
    PointerNext(e.Get())(1, &fetched, &ids);

    ComPtr<IEnumTemplate<IItem*>> clone;
    // Two items were fetched, so the clone starts at position 2 and first yields ids 2 and 3.
    ASSERT_EQ(e->Clone(&clone), S_OK);
    e = nullptr;  // the clone keeps the shared list alive
    EXPECT_EQ(g_items, 5);
    ids.clear();
    EXPECT_EQ(PointerNext(clone.Get())(2, &fetched, &ids), S_OK);
    EXPECT_EQ(ids, (std::vector<int>{2, 3}));

    ComPtr<IEnumTemplate<IItem*>> second;
    ASSERT_EQ(clone->Clone(&second), S_OK);
    ids.clear();
    // The second clone starts at position 4 and gets the single item left of the five asked for.
    EXPECT_EQ(PointerNext(second.Get())(5, &fetched, &ids), S_OK);
    EXPECT_EQ(ids, (std::vector<int>{4}));
    ids.clear();
    EXPECT_EQ(PointerNext(clone.Get())(1, &fetched, &ids), S_OK);  // not moved by the clone's Next
    EXPECT_EQ(ids, (std::vector<int>{4}));

    void* out = nullptr;
    EXPECT_EQ(clone->QueryInterface(IID_IUnknown, &out), E_NOINTERFACE);
  }
  EXPECT_EQ(g_items, 0);
}

TEST(EnumTemplate, EmptyListAnswersSFalse) {
  std::vector<BYTE> none;
  ComPtr<IEnumTemplate<BYTE>> e;
  ASSERT_TRUE(CreateEnumTemplate<BYTE>(none.begin(), none.end(), &e));
  BYTE b = 0;
  ULONG fetched = 7;
  EXPECT_EQ(e->Next(1, &b, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // The count pointer may be null when one item is requested.
  EXPECT_EQ(e->Next(1, &b, nullptr), S_FALSE);
}
