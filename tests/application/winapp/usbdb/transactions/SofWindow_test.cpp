// High-speed detection whose window of runs straddles a SOF block boundary: flushes, snapshots,
// restores and cache evictions in the middle of the window must give the same runs as an
// uninterrupted capture, and report no failure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "application/winapp/usbdb/transactions/SofInfo.h"
#include "tests/support/usbdb/ListTestSupport.h"

using namespace UsbDB;
using namespace usbdbtest;

namespace {

struct Step {
  bool restart = false;  // ResetFrameTracking and SetTimeBase(packet) instead of a SOF
  ULONG packet = 0;
  WORD frame = 0;
};

// `prefix` full-speed runs of one SOF each (a packet between every two SOFs, frames counting up),
// then the tracker restarts (on the time line where the runs before end) and the window's SOFs
// follow, each with a packet before it so each SOF starts its own run. The first window SOF's
// frame and time continue the runs before, so its run is stored as a one-byte item until
// detection makes it a high-speed run of seven bytes.
std::vector<Step> Steps(ULONG prefix, std::initializer_list<std::pair<int, int>> frames) {
  std::vector<Step> steps;
  ULONG p = 0;
  for (ULONG i = 0; i < prefix; ++i, p += 2) steps.push_back({false, p, static_cast<WORD>(i % 2048)});
  steps.push_back({true, 8 * prefix});
  const WORD f0 = static_cast<WORD>(prefix % 2048);
  for (auto [offset, n] : frames)
    for (int i = 0; i < n; ++i, p += 2) steps.push_back({false, p, static_cast<WORD>((f0 + offset) & 0x7FF)});
  return steps;
}

struct WindowCase {
  const char* what;
  ULONG prefix;  // runs before the window; 4096 runs fill block 0
  std::vector<Step> steps;
};

std::vector<WindowCase> Cases() {
  return {
      {"detected at the second frame, window over runs 4095 and 4096", 4095,
       Steps(4095, {{0, 1}, {1, 8}, {2, 8}, {3, 8}})},
      {"detected at once on the block's last run", 4095, Steps(4095, {{0, 8}, {1, 8}, {2, 8}})},
      {"first frame seen from microframe 5, window over runs 4093 to 4096", 4093,
       Steps(4093, {{0, 3}, {1, 8}, {2, 8}})},
      {"first frame seen from microframe 1, six window runs in the full block", 4090,
       Steps(4090, {{0, 7}, {1, 8}, {2, 8}})},
      {"full speed: the window passes the boundary without detection", 4095,
       Steps(4095, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}})},
  };
}

struct SofWindowFixture : ::testing::Test {
  RecordingSink sink;
  ComPtr<IStorage> root = ScratchRoot();
  int storages = 0;

  ComPtr<IStorage> NewStorage() {
    const std::string name = "S" + std::to_string(storages++);
    return SubStorage(root.Get(), std::u16string(name.begin(), name.end()).c_str());
  }
  ComPtr<ISofInfo> Open(IStorage* storage, IUsbDBSnapshot* snapshot = nullptr) {
    ComPtr<ISofInfo> s;
    EXPECT_EQ(CreateComponentInstance(CLSID_SofInfo, nullptr, 0, ISofInfo::iid, s.PutVoid()), S_OK);
    EXPECT_EQ(s->Open(storage, snapshot), S_OK);
    s->SetEventSink(&sink, TRUE);
    return s;
  }
  // Applies steps [from, to); with `flushEach` the list is flushed after every step.
  static void Apply(ISofInfo* s, const std::vector<Step>& steps, std::size_t from, std::size_t to,
                    bool flushEach = false) {
    for (std::size_t i = from; i < to; ++i) {
      if (steps[i].restart) {
        s->ResetFrameTracking();
        s->SetTimeBase(steps[i].packet);
      } else {
        BOOL extended = FALSE;
        ASSERT_EQ(s->AddSof(steps[i].packet, steps[i].frame, FALSE, &extended), S_OK) << "step " << i;
      }
      if (flushEach) {
        ASSERT_EQ(s->Flush(), S_OK) << "flush after step " << i;
      }
    }
  }
  // All runs, read back from storage after a flush.
  static std::vector<SofFrameRecord> Runs(ISofInfo* s) {
    EXPECT_EQ(s->Flush(), S_OK);
    ULONG n = 0;
    s->GetCount(&n);
    std::vector<SofFrameRecord> out(n);
    for (ULONG i = 0; i < n; ++i) EXPECT_EQ(s->GetSofRecord(i, &out[i]), S_OK) << "run " << i;
    return out;
  }
  std::vector<SofFrameRecord> Uninterrupted(const std::vector<Step>& steps, std::size_t to) {
    ComPtr<IStorage> storage = NewStorage();
    ComPtr<ISofInfo> s = Open(storage.Get());
    Apply(s.Get(), steps, 0, to);
    auto runs = Runs(s.Get());
    s->Close();
    return runs;
  }
  static void ExpectSame(const std::vector<SofFrameRecord>& got, const std::vector<SofFrameRecord>& want,
                         const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof got[i]), 0)
          << what << ": run " << i << " frame " << got[i].frame << "/" << want[i].frame << " hs "
          << int(got[i].highSpeed) << "/" << int(want[i].highSpeed) << " mf " << int(got[i].microframe) << "/"
          << int(want[i].microframe) << " time " << got[i].time << "/" << want[i].time << " length "
          << got[i].length << "/" << want[i].length << " first " << got[i].firstPacket << "/" << want[i].firstPacket
          << " count " << got[i].count << "/" << want[i].count;
  }
};

TEST_F(SofWindowFixture, FlushesInsideTheWindowGiveTheUninterruptedRuns) {
  for (const WindowCase& c : Cases()) {
    const auto want = Uninterrupted(c.steps, c.steps.size());
    ASSERT_GT(want.size(), kSofRecordsPerBlock) << c.what;
    // The detected cases end in high-speed runs that reach back into block 0.
    ComPtr<IStorage> storage = NewStorage();
    ComPtr<ISofInfo> s = Open(storage.Get());
    Apply(s.Get(), c.steps, 0, c.prefix);
    Apply(s.Get(), c.steps, c.prefix, c.steps.size(), true);
    ExpectSame(Runs(s.Get()), want, c.what);
    s->Close();
    EXPECT_TRUE(sink.Failures().empty()) << c.what;
  }
  // Detection really rewrote runs of the full block after it was stored.
  const auto first = Uninterrupted(Cases()[0].steps, Cases()[0].steps.size());
  EXPECT_EQ(first[4095].highSpeed, 1);
  EXPECT_EQ(first[4095].microframe, 7);
  EXPECT_EQ(first[4096].microframe, 0);
}

TEST_F(SofWindowFixture, ASnapshotInsideTheWindowContinuesAfterRestore) {
  for (const WindowCase& c : Cases()) {
    const auto want = Uninterrupted(c.steps, c.steps.size());
    // From the window's first SOF on (a time base set but not used yet is not part of a snapshot).
    for (std::size_t cut = c.prefix + 2; cut <= c.prefix + 12 && cut < c.steps.size(); ++cut) {
      const std::string what = std::string(c.what) + ", snapshot after step " + std::to_string(cut);
      ComPtr<IStorage> storage = NewStorage();
      ComPtr<ISofInfo> s = Open(storage.Get());
      Apply(s.Get(), c.steps, 0, cut);
      ASSERT_EQ(s->Flush(), S_OK) << what;
      ComPtr<IUsbDBSnapshot> snap;
      ASSERT_EQ(s->CreateSnapshot(&snap), S_OK) << what;
      const Bytes saved = Saved(snap.Get());

      // The list goes on through the window, flushing at every SOF.
      Apply(s.Get(), c.steps, cut, std::min(c.steps.size(), cut + 10), true);
      Apply(s.Get(), c.steps, std::min(c.steps.size(), cut + 10), c.steps.size());
      ExpectSame(Runs(s.Get()), want, what + " (went on)");

      // Back to the snapshot on the same list, then the same SOFs again.
      ASSERT_EQ(s->RestoreSnapshot(snap.Get()), S_OK) << what;
      Apply(s.Get(), c.steps, cut, c.steps.size());
      ExpectSame(Runs(s.Get()), want, what + " (restored)");
      s->Close();

      // Reopened from the saved form of the snapshot.
      HRESULT hr = E_FAIL;
      ComPtr<IUsbDBSnapshot> loaded = LoadSnapshot(CLSID_SofInfoSnapshot, saved, &hr);
      ASSERT_EQ(hr, S_OK) << what;
      s = Open(storage.Get(), loaded.Get());
      Apply(s.Get(), c.steps, cut, c.steps.size());
      ExpectSame(Runs(s.Get()), want, what + " (reopened)");
      s->Close();
      ASSERT_TRUE(sink.Failures().empty()) << what;
    }
  }
}

// After a restore, runs of the full block that detection rewrote after the snapshot are as the
// snapshot had them, so a different continuation gives its own runs.
TEST_F(SofWindowFixture, ARestoreUndoesDetectionThatCameAfterTheSnapshot) {
  for (const WindowCase& c : Cases()) {
    for (std::size_t cut = c.prefix + 2; cut <= c.prefix + 5; ++cut) {
      const std::string what = std::string(c.what) + ", snapshot after step " + std::to_string(cut);
      // The other continuation: a frame far away, then full-speed frames after it.
      std::vector<Step> other(c.steps.begin(), c.steps.begin() + static_cast<std::ptrdiff_t>(cut));
      ULONG p = other.back().packet + 2;
      for (int i = 0; i < 4; ++i, p += 2) other.push_back({false, p, static_cast<WORD>(700 + i)});
      const auto wantAtCut = Uninterrupted(c.steps, cut);
      const auto wantOther = Uninterrupted(other, other.size());

      ComPtr<IStorage> storage = NewStorage();
      ComPtr<ISofInfo> s = Open(storage.Get());
      Apply(s.Get(), c.steps, 0, cut);
      ASSERT_EQ(s->Flush(), S_OK) << what;
      ComPtr<IUsbDBSnapshot> snap;
      ASSERT_EQ(s->CreateSnapshot(&snap), S_OK) << what;
      Apply(s.Get(), c.steps, cut, c.steps.size(), true);
      ASSERT_EQ(s->RestoreSnapshot(snap.Get()), S_OK) << what;
      ExpectSame(Runs(s.Get()), wantAtCut, what + " (restored)");
      Apply(s.Get(), other, cut, other.size(), true);
      ExpectSame(Runs(s.Get()), wantOther, what + " (other continuation)");
      s->Close();
      ASSERT_TRUE(sink.Failures().empty()) << what;
    }
  }
}

// Reads of many older blocks push the window's blocks out of the record set's cache; the list
// still holds them, so they are neither written behind nor read back as a second copy.
TEST_F(SofWindowFixture, ReadingOldBlocksInsideTheWindowChangesNothing) {
  const ULONG prefix = 24 * kSofRecordsPerBlock - 1;
  const std::vector<Step> steps = Steps(prefix, {{0, 1}, {1, 8}, {2, 8}});
  const auto want = Uninterrupted(steps, steps.size());
  ComPtr<IStorage> storage = NewStorage();
  ComPtr<ISofInfo> s = Open(storage.Get());
  Apply(s.Get(), steps, 0, prefix + 3);  // the restart, run 98303 and run 98304 of the window
  SofFrameRecord r;
  for (ULONG b = 0; b < 24; ++b) ASSERT_EQ(s->GetSofRecord(b * kSofRecordsPerBlock, &r), S_OK);
  Apply(s.Get(), steps, prefix + 3, steps.size());
  ExpectSame(Runs(s.Get()), want, "reads inside the window");
  EXPECT_EQ(want[prefix].highSpeed, 1);
  EXPECT_EQ(want[prefix].microframe, 7);
  s->Close();
  EXPECT_TRUE(sink.Failures().empty());
}

}  // namespace
