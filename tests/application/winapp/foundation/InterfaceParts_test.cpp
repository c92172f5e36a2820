// Objects built from interface parts, the final-release hook and the self-contained bases.
#include <gtest/gtest.h>

#include <string>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"

namespace {
struct IFront : IUnknown {
  static constexpr IID iid = MakeGuid("7F000001-0000-4000-8000-000000000001");
  virtual int Front() = 0;

 protected:
  ~IFront() = default;
};
struct IBack : IUnknown {
  static constexpr IID iid = MakeGuid("7F000001-0000-4000-8000-000000000002");
  virtual int Back() = 0;

 protected:
  ~IBack() = default;
};
struct ISide : IUnknown {
  static constexpr IID iid = MakeGuid("7F000001-0000-4000-8000-000000000003");
  virtual int Side() = 0;

 protected:
  ~ISide() = default;
};

// Collects events in the order they happen, so that a test can compare the whole sequence. Each
// test that reads it clears it first.
std::string g_log;

// An object with a plain part, a two-interface part and a part with its own outside count.
class Assembly : public RCObjectRootEx<RCObjectMultiThreadModel>,
                 public InterfaceImpl<IFront>,
                 public InterfaceImpl2<IBack, ISide>,
                 public InterfaceImplWithFinalRelease<RCObjectMultiThreadModel, IUnknown> {
 public:
  using Watched = InterfaceImplWithFinalRelease<RCObjectMultiThreadModel, IUnknown>;
  ~Assembly() override { g_log += "deleted;"; }
  bool Setup(int v) {
    value_ = v;
    // A negative value makes Create fail.
    return v >= 0;
  }
  int Front() override { return value_; }
  int Back() override { return value_ + 1; }
  int Side() override { return value_ + 2; }
  // Every part brings its own IUnknown base, so a direct conversion would be ambiguous; the step
  // through Watched picks the part with the outside count.
  IUnknown* WatchedPart() { return static_cast<Watched*>(this); }

  void OnFinalRelease(InterfaceImplBase* part) {
    // The object count has not been lowered yet: the part's reference still stands.
    g_log += "final(" + std::to_string(RefCount()) + ");";
    // The hook is told which part lost its last outside user, here the only watched one.
    EXPECT_EQ(part, static_cast<InterfaceImplBase*>(static_cast<Watched*>(this)));
  }

 private:
  int value_ = 0;
};
}  // namespace

TEST(RCObject2Ex, PartsShareTheObjectCount) {
  g_log.clear();
  IFront* front = nullptr;
  ASSERT_TRUE((RCObject2Ex<Assembly, int>::Create(&front, 10)));
  auto* obj = static_cast<Assembly*>(front);
  EXPECT_EQ(front->Front(), 10);
  // The other parts are reached by conversion from the object, since QueryInterface on a part does
  // not lead to them.
  IBack* back = obj;
  ISide* side = obj;
  // Create left the count at 1. Going up to 2 through one part and to 3 through another shows that
  // both use one counter.
  EXPECT_EQ(back->AddRef(), 2u);
  EXPECT_EQ(side->AddRef(), 3u);
  // With the value 10 this is 11 + 12.
  EXPECT_EQ(back->Back() + side->Side(), 23);
  // Set to something other than null so that the refused query has to clear it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(back->QueryInterface(IFront::iid, &out), E_NOINTERFACE);  // parts hand out no other part
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(front->Release(), 2u);
  EXPECT_EQ(side->Release(), 1u);
  EXPECT_EQ(g_log, "");
  // The last reference may go through any part, not just the one Create returned.
  EXPECT_EQ(back->Release(), 0u);
  EXPECT_EQ(g_log, "deleted;");
}

TEST(RCObject2Ex, FailedSetupDeletesTheObject) {
  g_log.clear();
  IFront* front = nullptr;
  EXPECT_FALSE((RCObject2Ex<Assembly, int>::Create(&front, -1)));
  EXPECT_EQ(front, nullptr);
  // No final entry appears, because the watched part never had an outside reference.
  EXPECT_EQ(g_log, "deleted;");
}

// The numbers returned are the object's count: 1 from Create plus the two outside references. The
// hook follows the part's own count, so it runs when that falls from 2 to 0 although the object
// lives on. It sees 2 because the object count is lowered only afterwards.
TEST(InterfaceImplWithFinalRelease, HookRunsOnceEachTimeTheOutsideCountDropsToZero) {
  g_log.clear();
  IFront* front = nullptr;
  ASSERT_TRUE((RCObject2Ex<Assembly, int>::Create(&front, 1)));
  IUnknown* watched = static_cast<Assembly*>(front)->WatchedPart();

  EXPECT_EQ(watched->AddRef(), 2u);
  EXPECT_EQ(watched->AddRef(), 3u);
  EXPECT_EQ(watched->Release(), 2u);
  EXPECT_EQ(g_log, "");
  EXPECT_EQ(watched->Release(), 1u);
  EXPECT_EQ(g_log, "final(2);");

  // A second round of outside users: one more hook call.
  watched->AddRef();
  watched->Release();
  EXPECT_EQ(g_log, "final(2);final(2);");
  // The outside count is already zero here, so deletion adds no further hook call.
  EXPECT_EQ(front->Release(), 0u);
  EXPECT_EQ(g_log, "final(2);final(2);deleted;");
}

// After front is released, the watched part holds the only reference. Its Release runs the hook
// first, with the object count at 1, and deletes the object afterwards; the other order would call
// the hook on a deleted object.
TEST(InterfaceImplWithFinalRelease, LastOutsideReleaseMayAlsoDeleteTheObject) {
  g_log.clear();
  IFront* front = nullptr;
  ASSERT_TRUE((RCObject2Ex<Assembly, int>::Create(&front, 1)));
  IUnknown* watched = static_cast<Assembly*>(front)->WatchedPart();
  watched->AddRef();
  front->Release();
  EXPECT_EQ(watched->Release(), 0u);
  EXPECT_EQ(g_log, "final(1);deleted;");
}

namespace {
class Plain : public RCObject<> {
 public:
  ~Plain() override { g_log += "plain deleted;"; }
};

// Reaching zero calls FinalRelease instead of deleting, which lets the test keep this object on
// the stack.
class Embedded : public RCObjectWithoutDeleting<IFront> {
 public:
  int Front() override { return 5; }
  void FinalRelease() override { ++finals; }
  int finals = 0;
};
}  // namespace

TEST(RCObject, AnswersIUnknownOnlyAndDeletesAtZero) {
  g_log.clear();
  auto* p = new Plain;
  ComPtr<IUnknown> unk;
  // A new object starts with no references. The one taken here is the only one, so clearing unk
  // below deletes the object.
  ASSERT_EQ(p->QueryInterface(IID_IUnknown, unk.PutVoid()), S_OK);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(p->QueryInterface(IFront::iid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // A null out pointer is refused even for an interface the object has.
  EXPECT_EQ(p->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  unk = nullptr;
  EXPECT_EQ(g_log, "plain deleted;");
}

TEST(RCObjectWithoutDeleting, CallsTheHookAtZeroAndStaysUsable) {
  Embedded sink;
  IFront* f = &sink;
  EXPECT_EQ(f->AddRef(), 1u);
  EXPECT_EQ(f->AddRef(), 2u);
  EXPECT_EQ(f->Release(), 1u);
  EXPECT_EQ(sink.finals, 0);
  EXPECT_EQ(f->Release(), 0u);
  EXPECT_EQ(sink.finals, 1);
  EXPECT_EQ(f->Front(), 5);
  ComPtr<IUnknown> unk;
  // The query raises the count from zero again, so dropping unk brings a second hook call.
  EXPECT_EQ(f->QueryInterface(IID_IUnknown, unk.PutVoid()), S_OK);
  unk = nullptr;
  EXPECT_EQ(sink.finals, 2);
}
