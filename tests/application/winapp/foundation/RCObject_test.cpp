/*
 * Checks how counted objects are created, queried and deleted through RCObject2. Create passes its
 * arguments to Setup and hands out one reference; if Setup fails it deletes the object and leaves
 * the caller's pointer alone. Silent has no interface map and refuses queries quietly, while
 * Reporting looks them up in a map and reports an unknown identifier. g_destroyed counts
 * destructor runs and is set to zero just before the step being measured.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"
#include "tests/support/testutil.h"

namespace {
struct IWidget : IUnknown {
  static constexpr IID iid = MakeGuid("11111111-2222-3333-4444-555555555555");
  virtual int Value() = 0;

 protected:
  ~IWidget() = default;
};

// No class here implements this interface; it serves as the unknown identifier.
struct IOther : IUnknown {
  static constexpr IID iid = MakeGuid("11111111-2222-3333-4444-666666666666");
};

int g_destroyed = 0;

class Silent : public RCObjectRootEx<RCObjectSingleThreadModel>, public IWidget {
 public:
  int Value() override { return 7; }
  ~Silent() { ++g_destroyed; }
};

class Reporting : public RCObjectRootEx<RCObjectMultiThreadModel>, public IWidget {
 public:
  // IUnknown is found only because the map lists it; Silent, which has no map, refuses it.
  void* FindInterface(REFIID iid) { return InterfaceMap<Reporting, IWidget, IUnknown>::Find(this, iid); }
  // The report shows only the file name, so the folders of this path must be missing from the
  // expected text.
  static void OnUnknownInterface() { ReportInternalError("/src/dir/Widget.cpp", 42); }
  bool Setup(int v) {
    value_ = v;
    return v >= 0;
  }
  int Value() override { return value_; }
  ~Reporting() { ++g_destroyed; }

 private:
  int value_ = 0;
};

using testutil::CapturedReports;
}  // namespace

TEST(RCObject, ClassWithoutIdentifiersAnswersNothingSilently) {
  CapturedReports reports;
  IWidget* w = nullptr;
  ASSERT_TRUE((RCObject2<Silent>::Create(&w)));
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(w->QueryInterface(IID_IUnknown, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(reports.texts.empty());
  g_destroyed = 0;
  EXPECT_EQ(w->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

TEST(RCObject, ReportingClassReportsOnceWithFileAndLine) {
  CapturedReports reports;
  IWidget* raw = nullptr;
  ASSERT_TRUE((RCObject2<Reporting, int>::Create(&raw, 5)));
  auto w = ComPtr<IWidget>::Attach(raw);
  EXPECT_EQ(w->Value(), 5);

  ComPtr<IUnknown> unk;
  EXPECT_EQ(w->QueryInterface(IID_IUnknown, unk.PutVoid()), S_OK);
  EXPECT_EQ(static_cast<void*>(unk.Get()), static_cast<void*>(w.Get()));

  ComPtr<IOther> other;
  EXPECT_EQ(w->QueryInterface(IOther::iid, other.PutVoid()), E_NOINTERFACE);
  ASSERT_EQ(reports.texts.size(), 1u);
  EXPECT_EQ(reports.texts[0], "Internal error!!\n ('Widget.cpp' line:42)");
}

TEST(RCObject, FailedSetupDeletesAndLeavesOutUntouched) {
  g_destroyed = 0;
  // A marker that is never dereferenced. It shows that a failed Create does not even write null.
  IWidget* sentinel = reinterpret_cast<IWidget*>(0x10);
  IWidget* w = sentinel;
  EXPECT_FALSE((RCObject2<Reporting, int>::Create(&w, -1)));
  EXPECT_EQ(w, sentinel);
  EXPECT_EQ(g_destroyed, 1);
}

TEST(RCObject, SingletonSurvivesReleaseToZeroAndBelow) {
  // The object has static storage, so a delete when the count reaches zero would be an error; the
  // unchanged destructor count shows that none happens.
  static RCObject2WithoutDeleting<Silent> single;
  g_destroyed = 0;
  single.AddRef();
  EXPECT_EQ(single.Release(), 0u);
  single.Release();
  EXPECT_EQ(single.Value(), 7);
  EXPECT_EQ(g_destroyed, 0);
}
