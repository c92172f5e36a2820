// Component creation by class identifier, rental factories and the cache manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/winapp/foundation/CacheManager.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/Rental.h"
#include "platform/com/comptr.h"
#include "platform/win/report.h"
#include "tests/support/testutil.h"

namespace {
using testutil::CapturedReports;

// The destructor is protected and non-virtual, so nobody can delete through the interface; an
// object goes away by Release. Thing and Block both implement it, so one identifier serves the
// component and the rental tests.
struct IThing : IUnknown {
  static constexpr IID iid = MakeGuid("5E3D0C11-1111-4000-8000-00000000C001");
  virtual int Value() = 0;

 protected:
  ~IThing() = default;
};

// Counts the Thing objects alive now. Tests share it, so each one must bring it back to 0.
int g_things = 0;

class Thing : public RCObjectRootEx<RCObjectMultiThreadModel>, public IThing {
 public:
  Thing() { ++g_things; }
  ~Thing() { --g_things; }
  // ICacheManager is not in this map, which is what makes the wrong-interface query below fail.
  void* FindInterface(REFIID iid) { return InterfaceMap<Thing, IThing, IUnknown>::Find(this, iid); }
  int Value() override { return 42; }
};

constexpr CLSID kThingClsid = MakeGuid("5E3D0C11-1111-4000-8000-00000000C0C0");
}  // namespace

TEST(CreateComponentInstance, UnknownAndNotYetBuiltClassesAreNotRegistered) {
  void* out = nullptr;
  EXPECT_EQ(CreateComponentInstance(MakeGuid("00000000-1111-2222-3333-444444444444"), nullptr, 0, IID_IUnknown, &out),
            REGDB_E_CLASSNOTREG);
  // Having a named identifier is not enough: a class without a registered creator gets the same
  // answer as a made-up one.
  EXPECT_EQ(CreateComponentInstance(CLSID_UsbAtomList, nullptr, 0, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CreateComponentInstance(CLSID_VarLenRecordSetSnapshot, nullptr, 0, IID_IUnknown, &out),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
}

TEST(CreateComponentInstance, RegisteredClassIsMadeAndAWrongInterfaceLeaksNothing) {
  // The registration outlasts this test unless it is undone, which the null creator near the end
  // does.
  RegisterComponentClass(kThingClsid, &CreateComponentOf<Thing>);
  {
    ComPtr<IThing> thing;
    ASSERT_EQ(CreateComponentInstance(kThingClsid, nullptr, 0, IThing::iid, thing.PutVoid()), S_OK);
    EXPECT_EQ(thing->Value(), 42);
    EXPECT_EQ(g_things, 1);
    // AddRef returns the new count, so 2 means there was one reference before. The Release that
    // follows restores it; without it the Thing would outlive the scope.
    EXPECT_EQ(thing->AddRef(), 2u);  // the query took the only reference
    thing->Release();
  }
  EXPECT_EQ(g_things, 0);

  // Starts as a non-null marker, so the null check proves that the failed call itself cleared the
  // pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateComponentInstance(kThingClsid, nullptr, 0, ICacheManager::iid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_things, 0);
  EXPECT_EQ(CreateComponentInstance(kThingClsid, nullptr, 0, IThing::iid, nullptr), E_POINTER);

  RegisterComponentClass(kThingClsid, nullptr);
  EXPECT_EQ(CreateComponentInstance(kThingClsid, nullptr, 0, IThing::iid, &out), REGDB_E_CLASSNOTREG);
}

// ---- cache manager ----

namespace {
class Item : public RCObjectRootEx<RCObjectMultiThreadModel>, public ICacheItem {
 public:
  // Receives the key handed to RCObject2<Item, int>::Create; no test calls it directly.
  bool Setup(int key) {
    key_ = key;
    return true;
  }
  int GetKey() override { return key_; }

 private:
  int key_ = 0;
};

// Writes each notification as a sign, the key and a space, so one string comparison checks both
// the events and their order: "+6 -1 " is item 6 added, then item 1 evicted.
class RecordingSink : public RCObjectRootEx<RCObjectMultiThreadModel>, public ICacheSink {
 public:
  HRESULT Added(ICacheItem* item) override { return Log('+', item); }
  HRESULT Used(ICacheItem* item) override { return Log('u', item); }
  HRESULT Evicted(ICacheItem* item) override { return Log('-', item); }
  std::string log;

 private:
  // Reads the key during the call and keeps no reference, so the item must still be alive when
  // Evicted is reported, and the log does not prolong its life.
  HRESULT Log(char what, ICacheItem* item) {
    log += what;
    log += std::to_string(item->GetKey());
    log += ' ';
    return S_OK;
  }
};

struct CacheFixture : ::testing::Test {
  // Members die in reverse order, so the sink pointer goes before the manager. The manager's own
  // reference keeps the sink alive for the evictions reported while it is torn down.
  ComPtr<ICacheManager> manager;
  ComPtr<RecordingSink> sink;
  void SetUp() override {
    ASSERT_EQ(CreateComponentInstance(CLSID_CacheManager, nullptr, 0, ICacheManager::iid, manager.PutVoid()), S_OK);
    RecordingSink* s = nullptr;
    ASSERT_TRUE(RCObject2<RecordingSink>::Create(&s));
    // Attach adopts the reference that Create returned instead of adding one. The release test
    // depends on this when it expects a sink count of 1.
    sink = ComPtr<RecordingSink>::Attach(s);
    manager->SetSink(s);
  }
  void Add(int key) {
    ICacheItem* item = nullptr;
    // The inner parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    ASSERT_TRUE((RCObject2<Item, int>::Create(&item, key)));
    EXPECT_EQ(manager->Add(item), S_OK);
    // Gives up the creator's reference, leaving the cache as owner; the count of 2 checked in the
    // release test relies on it.
    item->Release();
  }
  HRESULT Find(int key) {
    ComPtr<ICacheItem> item;
    const HRESULT hr = manager->Find(key, &item);
    // S_FALSE is a success code too, so a miss must be told apart by comparing with S_OK. On a
    // miss the item pointer is not filled in and must not be used.
    if (hr == S_OK) {
      EXPECT_EQ(item->GetKey(), key);
    }
    return hr;
  }
};
}  // namespace

TEST(CacheManager, IsMadeByClassIdentifierWithCapacity100) {
  ComPtr<IUnknown> unk;
  ASSERT_EQ(CreateComponentInstance(CLSID_CacheManager, nullptr, 0, IID_IUnknown, unk.PutVoid()), S_OK);
  auto manager = unk.As<ICacheManager>();
  ASSERT_TRUE(manager);
  // No sink: adding works and nobody is told.
  for (int key = 0; key < 101; ++key) {
    ICacheItem* item = nullptr;
    ASSERT_TRUE((RCObject2<Item, int>::Create(&item, key)));
    manager->Add(item);
    item->Release();
  }
  ComPtr<ICacheItem> found;
  // Peek is used because it leaves the order of use alone.
  EXPECT_EQ(manager->Peek(0, &found), S_FALSE);  // the 101st add evicted the first
  EXPECT_EQ(manager->Peek(1, &found), S_OK);

  CapturedReports reports;
  void* out = nullptr;
  // Unlike the rental factory below, component creation refuses a wrong interface without filing a
  // report.
  EXPECT_EQ(CreateComponentInstance(CLSID_CacheManager, nullptr, 0, IThing::iid, &out), E_NOINTERFACE);
  EXPECT_TRUE(reports.texts.empty());
}

TEST_F(CacheFixture, SixthAddEvictsTheLeastRecentlyUsed) {
  manager->SetCapacity(5);
  for (int key = 1; key <= 6; ++key) Add(key);
  // The new item is announced before the old one goes: "+6" precedes "-1".
  EXPECT_EQ(sink->log, "+1 +2 +3 +4 +5 +6 -1 ");
  EXPECT_EQ(Find(1), S_FALSE);
  // Front to back the order was 6 5 4 3 2 and becomes 2 6 5 4 3, so adding 7 pushes out 3 and not
  // 2.
  EXPECT_EQ(Find(2), S_OK);  // moves 2 to the front
  sink->log.clear();
  Add(7);
  EXPECT_EQ(sink->log, "+7 -3 ");
}

TEST_F(CacheFixture, FindMovesToTheFrontAndPeekChangesNothing) {
  manager->SetCapacity(5);
  for (int key = 1; key <= 5; ++key) Add(key);
  sink->log.clear();
  EXPECT_EQ(Find(3), S_OK);
  EXPECT_EQ(sink->log, "u3 ");

  sink->log.clear();
  ComPtr<ICacheItem> peeked;
  EXPECT_EQ(manager->Peek(1, &peeked), S_OK);
  EXPECT_EQ(peeked->GetKey(), 1);
  // An arbitrary marker that is compared but not dereferenced. It shows that a miss leaves the
  // caller's pointer as it was, where a failed component creation sets it to null.
  ICacheItem* untouched = reinterpret_cast<ICacheItem*>(0x10);
  EXPECT_EQ(manager->Peek(99, &untouched), S_FALSE);
  EXPECT_EQ(manager->Find(99, &untouched), S_FALSE);
  EXPECT_EQ(untouched, reinterpret_cast<ICacheItem*>(0x10));
  EXPECT_EQ(sink->log, "");

  // Order now 3 5 4 2 1: Peek left 1 last, so it is the next to go.
  Add(6);
  // Adding 6 drops 1 and gives 6 3 5 4 2; adding 7 drops 2 and gives 7 6 3 5 4.
  Add(7);
  EXPECT_EQ(sink->log, "+6 -1 +7 -2 ");
  sink->log.clear();
  // Clear reports from front to back, the most recently used first, the reverse of the order in
  // which single adds evict.
  manager->Clear();
  EXPECT_EQ(sink->log, "-7 -6 -3 -5 -4 ");
}

TEST_F(CacheFixture, ReleasingTheManagerEvictsAndReleasesEverything) {
  for (int key = 1; key <= 3; ++key) Add(key);
  ComPtr<ICacheItem> kept;
  ASSERT_EQ(manager->Peek(2, &kept), S_OK);
  sink->log.clear();
  manager = nullptr;
  EXPECT_EQ(sink->log, "-3 -2 -1 ");
  EXPECT_EQ(sink->RefCount(), 1);  // the manager let its sink go
  EXPECT_EQ(kept->AddRef(), 2u);   // only our reference is left
  kept->Release();
}

// ---- rental ----

namespace {
// Counts Blocks that exist, rented or idle. Returning one leaves it unchanged; freeing one lowers
// it.
int g_goodsLive = 0;

class Block : public RentalGoodsOf<IThing> {
 public:
  Block() { ++g_goodsLive; }
  ~Block() override { --g_goodsLive; }
  // Resets the counter but keeps the log, so the log tells the story of one object over several
  // rentals.
  void OnRent() override {
    log += 'R';
    counter = 0;
  }
  // A returned block is not destroyed, so its members' destructors do not run; what it holds has
  // to be dropped here or it would live on while the block is idle.
  void OnReturn() override {
    log += 'r';
    held = nullptr;
  }
  int Value() override { return ++counter; }
  std::string log;
  int counter = 0;
  ComPtr<IThing> held;
};

constexpr CLSID kBlockClsid = MakeGuid("5E3D0C11-1111-4000-8000-00000000B10C");

// The goods class must be registered first. EXPECT is used because ASSERT returns void and cannot
// stand in a function with a result.
ComPtr<IRentalFactory> MakeFactory() {
  ComPtr<IRentalFactory> f;
  EXPECT_EQ(CreateRentalFactory(kBlockClsid, nullptr, 0, IRentalFactory::iid, f.PutVoid()), S_OK);
  return f;
}
// Reaches the counts through an unchecked downcast, so pass only factories that derive from
// RentalFactoryBase.
RentalFactoryBase* Base(const ComPtr<IRentalFactory>& f) { return static_cast<RentalFactoryBase*>(f.Get()); }
}  // namespace

TEST(RentalFactory, UnknownGoodsClassesAreNotRegistered) {
  void* out = nullptr;
  EXPECT_EQ(CreateRentalFactory(CLSID_UsbPacketCache, nullptr, 0, IRentalFactory::iid, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CreateRentalFactory(kThingClsid, nullptr, 0, IRentalFactory::iid, &out), REGDB_E_CLASSNOTREG);
}

TEST(RentalFactory, RentingAgainHandsBackTheSameBlock) {
  RegisterRentalGoodsClass(kBlockClsid, &MakeRentalFactory<Block>);
  auto factory = MakeFactory();
  ComPtr<IThing> first;
  ASSERT_EQ(factory->CreateInstance(nullptr, IThing::iid, first.PutVoid()), S_OK);
  // Two calls bring the counter to 2, so the 1 read after the second rental proves a reset.
  first->Value();
  first->Value();
  // A plain pointer without a reference. It may still be read after the return because the factory
  // keeps the idle block, even at a count of 0.
  auto* block = static_cast<Block*>(first.Get());
  RCObject2<Thing>::Create(&block->held);  // something for OnReturn to drop
  EXPECT_EQ(g_things, 1);
  EXPECT_EQ(Base(factory)->RentedCount(), 1);
  first = nullptr;
  EXPECT_EQ(g_things, 0);
  EXPECT_EQ(Base(factory)->RentedCount(), 0);
  EXPECT_EQ(block->RefCount(), 0);

  ComPtr<IThing> second;
  ASSERT_EQ(factory->CreateInstance(nullptr, IThing::iid, second.PutVoid()), S_OK);
  EXPECT_EQ(static_cast<Block*>(second.Get()), block);
  EXPECT_EQ(block->log, "RrR");
  EXPECT_EQ(second->Value(), 1);  // OnRent cleared the counter
  EXPECT_EQ(Base(factory)->CreatedCount(), 1);
  // The block goes back first; the factory then dies and frees it.
  second = nullptr;
  factory = nullptr;
  EXPECT_EQ(g_goodsLive, 0);
}

TEST(RentalFactory, FactoryLivesWhileGoodsAreRentedAndFreesIdleGoods) {
  RegisterRentalGoodsClass(kBlockClsid, &MakeRentalFactory<Block>);
  auto factory = MakeFactory();
  ComPtr<IThing> a, b;
  ASSERT_EQ(factory->CreateInstance(nullptr, IThing::iid, a.PutVoid()), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IThing::iid, b.PutVoid()), S_OK);
  EXPECT_NE(a.Get(), b.Get());
  EXPECT_EQ(Base(factory)->CreatedCount(), 2);
  // Both goods are rented at this point, which is why two exist. Returning one makes it idle, and
  // FreeIdleGoods takes the created count from 2 to 1: it counts existing goods, not all ever
  // made.
  a = nullptr;
  EXPECT_EQ(factory->FreeIdleGoods(), S_OK);
  EXPECT_EQ(Base(factory)->CreatedCount(), 1);
  EXPECT_EQ(g_goodsLive, 1);

  factory = nullptr;  // b still holds the factory
  EXPECT_EQ(g_goodsLive, 1);
  EXPECT_EQ(b->Value(), 1);
  b = nullptr;  // back to the factory, which now dies and frees it
  EXPECT_EQ(g_goodsLive, 0);
}

TEST(RentalFactory, WrongInterfacesAndLockServerAreReported) {
  RegisterRentalGoodsClass(kBlockClsid, &MakeRentalFactory<Block>);
  CapturedReports reports;
  auto factory = MakeFactory();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, ICacheManager::iid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Base(factory)->CreatedCount(), 0);
  EXPECT_EQ(g_goodsLive, 0);
  EXPECT_EQ(factory->LockServer(TRUE), E_FAIL);
  EXPECT_EQ(factory->QueryInterface(IThing::iid, &out), E_NOINTERFACE);
  ASSERT_EQ(reports.texts.size(), 3u);
  // rfind with position 0 matches only at the start, a prefix test. The line number is left out,
  // so edits to Rental.cpp do not break it.
  for (const auto& t : reports.texts) EXPECT_EQ(t.rfind("Internal error!!\n ('Rental.cpp' line:", 0), 0u) << t;

  ComPtr<IClassFactory> cf;
  EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, cf.PutVoid()), S_OK);
  // Both pointers lead to the same object, and the successful query adds no report: the refusal
  // below is the fourth.
  EXPECT_EQ(static_cast<IUnknown*>(cf.Get()), static_cast<IUnknown*>(factory.Get()));
  EXPECT_EQ(CreateRentalFactory(kBlockClsid, nullptr, 0, IThing::iid, &out), E_NOINTERFACE);
  EXPECT_EQ(reports.texts.size(), 4u);
}
