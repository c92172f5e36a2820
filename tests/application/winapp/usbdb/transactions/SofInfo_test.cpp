/*
 * Tests how start-of-frame packets are joined into run records, how those runs go on after a
 * snapshot, and how blocks of them are encoded. The fixture feeds lists of Op values to an
 * ISofInfo and reads the records back for comparison. Times and lengths are in microframes, so a
 * SOF counts 8 at full speed and 1 at high speed. The block tests call the encoder and decoder
 * directly, first with fixed bytes, then with random runs, and finally with runs that the SOF
 * information made itself. The last test saves a block through its record interface under a size
 * limit.
 */
#include "application/winapp/usbdb/transactions/SofInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "tests/support/usbdb/ListTestSupport.h"

using namespace UsbDB;
using namespace usbdbtest;

namespace {

// One step for SofFixture::Apply. A kTimeBase step carries its time in packet; kBreak and kReset
// use none of the other fields.
struct Op {
  enum Kind { kSof, kBreak, kReset, kTimeBase } kind;
  ULONG packet = 0;
  WORD frame = 0;
  bool crc = false;
};
Op S(ULONG packet, WORD frame, bool crc = false) { return {Op::kSof, packet, frame, crc}; }
const Op kBreakOp{Op::kBreak};
const Op kResetOp{Op::kReset};
Op TimeBase(ULONG v) { return {Op::kTimeBase, v}; }

// Consecutive SOFs from a packet index: n of each frame in turn.
std::vector<Op> Sofs(ULONG firstPacket, ULONG step, std::initializer_list<std::pair<WORD, int>> frames) {
  std::vector<Op> ops;
  // The packet index runs on across the frames. Step 1 puts the SOFs side by side, while step 2
  // leaves one other packet between them: with 8 SOFs each of two frames, the packets are 0, 2,
  // ... 30.
  ULONG p = firstPacket;
  for (auto [frame, n] : frames)
    for (int i = 0; i < n; ++i, p += step) ops.push_back(S(p, frame));
  return ops;
}

// The expected record. The order of the fields matters, since the tables fill them by position:
// {8, 16, 101, 0, 0, 0, 5, 2} is a run at time 8, 16 long, from frame 101, starting at packet 5
// with 2 SOFs.
struct R {
  std::uint32_t time, length;
  std::uint16_t frame;
  std::uint8_t crc, hs, mf;
  std::uint32_t first, count;
};

struct SofCase {
  const char* what;
  std::vector<Op> ops;
  std::vector<R> records;
};

struct SofFixture : ::testing::Test {
  RecordingSink sink;
  // root has to stand before storage, because members are initialized in the order of declaration
  // and storage is made from root.
  ComPtr<IStorage> root = ScratchRoot();
  ComPtr<IStorage> storage = SubStorage(root.Get(), u"Sof");

  ComPtr<ISofInfo> NewInfo(IUsbDBSnapshot* snapshot = nullptr) {
    ComPtr<ISofInfo> s;
    EXPECT_EQ(CreateComponentInstance(CLSID_SofInfo, nullptr, 0, ISofInfo::iid, s.PutVoid()), S_OK);
    // Opens whatever storage holds at this moment, so a test that wants a fresh one must replace
    // it before calling NewInfo. A null snapshot starts without saved state.
    EXPECT_EQ(s->Open(storage.Get(), snapshot), S_OK);
    s->SetEventSink(&sink, TRUE);
    return s;
  }
  static void Apply(ISofInfo* s, const std::vector<Op>& ops) {
    for (const Op& op : ops) {
      switch (op.kind) {
        case Op::kSof: {
          BOOL extended = 2;
          // ASSERT only leaves Apply, not the test that called it. The remaining steps are then
          // dropped and the caller goes on to compare the records.
          ASSERT_EQ(s->AddSof(op.packet, op.frame, op.crc, &extended), S_OK);
          break;
        }
        case Op::kBreak: s->BreakRun(); break;
        case Op::kReset: s->ResetFrameTracking(); break;
        case Op::kTimeBase: s->SetTimeBase(op.packet); break;
      }
    }
  }
  static std::vector<SofFrameRecord> All(ISofInfo* s) {
    ULONG n = 0;
    s->GetCount(&n);
    std::vector<SofFrameRecord> out(n);
    for (ULONG i = 0; i < n; ++i) EXPECT_EQ(s->GetSofRecord(i, &out[i]), S_OK);
    return out;
  }
};

TEST_F(SofFixture, SofSequencesGiveTheirRuns) {
  // A run grows while packets are adjacent and frame numbers go on. A CRC error or BreakRun starts
  // a new record, but time goes on from the last one. After a jump time starts at 0, or after a
  // reset at the time base, which serves once: 1000, then 0. High speed shows when a number
  // repeats. If frame 100 came 3 times before 101, those were microframes 5, 6 and 7, so the first
  // is 8 - 3 = 5. Until then a SOF is timed as a full frame, and earlier records are corrected:
  // length 8 becomes 1.
  std::vector<SofCase> cases = {
      {"full speed idle", Sofs(0, 1, {{100, 1}, {101, 1}, {102, 1}}), {{0, 24, 100, 0, 0, 0, 0, 3}}},
      {"full speed with traffic", {S(0, 100), S(5, 101), S(6, 102)},
       {{0, 8, 100, 0, 0, 0, 0, 1}, {8, 16, 101, 0, 0, 0, 5, 2}}},
      {"high speed from microframe 0", Sofs(0, 1, {{100, 8}, {101, 8}, {102, 2}}), {{0, 18, 100, 0, 1, 0, 0, 18}}},
      {"high speed from microframe 5", Sofs(0, 1, {{100, 3}, {101, 8}, {102, 1}}), {{0, 12, 100, 0, 1, 5, 0, 12}}},
      {"high speed from microframe 7", Sofs(0, 1, {{100, 1}, {101, 8}}), {{0, 9, 100, 0, 1, 7, 0, 9}}},
      {"frame-number wrap", Sofs(0, 1, {{0x7FE, 1}, {0x7FF, 1}, {0, 1}, {1, 1}}), {{0, 32, 0x7FE, 0, 0, 0, 0, 4}}},
      {"CRC error inside an idle run", {S(0, 100), S(1, 101, true), S(2, 102), S(3, 103)},
       {{0, 8, 100, 0, 0, 0, 0, 1}, {8, 8, 101, 1, 0, 0, 1, 1}, {16, 16, 102, 0, 0, 0, 2, 2}}},
      {"BreakRun", {S(0, 100), kBreakOp, S(1, 101), S(2, 102)},
       {{0, 8, 100, 0, 0, 0, 0, 1}, {8, 16, 101, 0, 0, 0, 1, 2}}},
      {"time base, reset, then a jump", {S(0, 100), S(1, 101), TimeBase(1000), kResetOp, S(2, 102), S(3, 500)},
       {{0, 16, 100, 0, 0, 0, 0, 2}, {1000, 8, 102, 0, 0, 0, 2, 1}, {0, 8, 500, 0, 0, 0, 3, 1}}},
      {"a ninth SOF with one number", Sofs(0, 1, {{100, 9}}),
       {{0, 8, 100, 0, 1, 0, 0, 8}, {0, 8, 100, 0, 0, 0, 8, 1}}},
      {"second frame seen twice: its first SOF was microframe 7", {S(0, 100), S(1, 101), S(2, 101)},
       {{0, 3, 100, 0, 1, 7, 0, 3}}},
      {"the same with traffic between: the second run starts a microframe after the first",
       {S(0, 100), S(2, 101), S(4, 101), S(6, 101)},
       {{0, 1, 100, 0, 1, 7, 0, 1}, {1, 1, 101, 0, 1, 0, 2, 1}, {2, 1, 101, 0, 1, 1, 4, 1}, {3, 1, 101, 0, 1, 2, 6, 1}}},
      {"a repeated number after three frames starts over", {S(0, 100), S(1, 101), S(2, 102), S(3, 102)},
       {{0, 24, 100, 0, 0, 0, 0, 3}, {0, 8, 102, 0, 0, 0, 3, 1}}},
  };
  // High speed with a transaction between every two SOFs: one record per SOF.
  {
    SofCase c{"high speed with traffic between", Sofs(0, 2, {{100, 8}, {101, 8}}), {}};
    // Record i has time i and packet 2 * i. The frame changes after 8 SOFs, exactly where the
    // microframe goes back to 0.
    for (std::uint32_t i = 0; i < 16; ++i)
      c.records.push_back({i, 1, static_cast<std::uint16_t>(i < 8 ? 100 : 101), 0, 1,
                           static_cast<std::uint8_t>(i % 8), 2 * i, 1});
    cases.push_back(c);
  }
  {
    SofCase c{"high speed from microframe 5 with traffic between", Sofs(0, 2, {{100, 3}, {101, 2}}), {}};
    // The microframes are 5, 6, 7, 0, 1, with frame 101 starting at the 0. Time still counts from
    // 0, whatever the first microframe is.
    for (std::uint32_t i = 0; i < 5; ++i)
      c.records.push_back({i, 1, static_cast<std::uint16_t>(i < 3 ? 100 : 101), 0, 1,
                           static_cast<std::uint8_t>((5 + i) % 8), 2 * i, 1});
    cases.push_back(c);
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const SofCase& c = cases[k];
    SCOPED_TRACE(c.what);
    // Lets go of the previous case's storage before the next is made. The two names alternate, so
    // neighbouring cases do not share one.
    storage.Reset();
    storage = SubStorage(root.Get(), k % 2 ? u"A" : u"B");
    ComPtr<ISofInfo> s = NewInfo();
    Apply(s.Get(), c.ops);
    const auto got = All(s.Get());
    // Has to stop the test on a mismatch, because the loop indexes c.records by the size of got.
    ASSERT_EQ(got.size(), c.records.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      const SofFrameRecord& g = got[i];
      const R& w = c.records[i];
      EXPECT_EQ(g.time, w.time);
      EXPECT_EQ(g.length, w.length);
      EXPECT_EQ(g.frame, w.frame);
      EXPECT_EQ(g.crcError, w.crc);
      EXPECT_EQ(g.highSpeed, w.hs);
      EXPECT_EQ(g.microframe, w.mf);
      EXPECT_EQ(g.firstPacket, w.first);
      EXPECT_EQ(g.count, w.count);
    }
    s->Close();
  }
}

TEST_F(SofFixture, ExtendedTellsWhetherTheSofJoinedTheCurrentRun) {
  ComPtr<ISofInfo> s = NewInfo();
  // 2 is neither TRUE nor FALSE, but EXPECT_FALSE would reject it, so the first check fails if
  // AddSof leaves it unset.
  BOOL extended = 2;
  ASSERT_EQ(s->AddSof(0, 10, FALSE, &extended), S_OK);
  EXPECT_FALSE(extended);
  ASSERT_EQ(s->AddSof(1, 11, FALSE, &extended), S_OK);
  EXPECT_TRUE(extended);
  // Frame 12 is the next number, but packet 3 is not next to packet 1, so the SOF cannot join the
  // run.
  ASSERT_EQ(s->AddSof(3, 12, FALSE, &extended), S_OK);
  EXPECT_FALSE(extended);
  SofFrameRecord r;
  // Two records exist by now, 0 and 1, so index 2 is the first invalid one.
  EXPECT_EQ(s->GetSofRecord(2, &r), E_INVALIDARG);
  // After Clear the first SOF starts a new record at time 0.
  ASSERT_EQ(s->Clear(), S_OK);
  ASSERT_EQ(s->AddSof(4, 13, FALSE, &extended), S_OK);
  EXPECT_FALSE(extended);
  ASSERT_EQ(s->GetSofRecord(0, &r), S_OK);
  EXPECT_EQ(r.time, 0u);
  EXPECT_EQ(r.firstPacket, 4u);
  s->Close();
}

TEST_F(SofFixture, SnapshotKeepsTheTrackerSoAHighSpeedRunContinues) {
  ComPtr<ISofInfo> s = NewInfo();
  // Stops in the middle of frame 101, after 3 of its 8 microframes. Only the tracker's state can
  // tell that five more SOFs with this number still belong to the run.
  Apply(s.Get(), Sofs(0, 1, {{100, 8}, {101, 3}}));
  ASSERT_EQ(s->Flush(), S_OK);
  ComPtr<IUsbDBSnapshot> snap;
  ASSERT_EQ(s->CreateSnapshot(&snap), S_OK);
  const Bytes saved = Saved(snap.Get());
  // Must stop the test if the data is too short, since the checks below read at fixed offsets.
  ASSERT_GT(saved.size(), 54u);
  EXPECT_EQ(GetLE32(&saved[6]), 1u);         // one record
  // The current record begins at byte 14 and its count lies 20 bytes into it. 8 + 3 SOFs make 11.
  EXPECT_EQ(GetLE32(&saved[14 + 20]), 11u);  // the current record's count
  EXPECT_EQ(saved[40], 1);                   // microframe mode
  EXPECT_EQ(GetLE16(&saved[50]), 101);       // last frame
  s->Close();
  // Starts as a failure so that S_OK can only come from the loading.
  HRESULT hr = E_FAIL;
  ComPtr<IUsbDBSnapshot> loaded = LoadSnapshot(CLSID_SofInfoSnapshot, saved, &hr);
  ASSERT_EQ(hr, S_OK);
  // Opens the same storage again, which is why the first instance was closed before.
  s = NewInfo(loaded.Get());
  Apply(s.Get(), Sofs(11, 1, {{101, 5}, {102, 1}}));
  const auto got = All(s.Get());
  ASSERT_EQ(got.size(), 1u);
  // 11 SOFs from before the snapshot, 5 that complete frame 101 and 1 of frame 102 make 17 in a
  // single record.
  EXPECT_EQ(got[0].count, 17u);
  EXPECT_EQ(got[0].highSpeed, 1);
  s->Close();
}

// ---- block bytes ------------------------------------------------------------------------

SofFrameRecord Fs(std::uint32_t time, std::uint16_t frame, std::uint32_t first, std::uint32_t count, bool crc = false) {
  // The empty braces zero the fields not set below, highSpeed and microframe among them. The
  // records are later compared with memcmp, where a leftover value would count as a difference.
  SofFrameRecord r{};
  r.time = time;
  r.length = 8 * count;
  r.frame = frame;
  r.crcError = crc;
  r.firstPacket = first;
  r.count = count;
  return r;
}
SofFrameRecord Hs(std::uint32_t time, std::uint16_t frame, std::uint8_t mf, std::uint32_t first, std::uint32_t count) {
  // Starts from the full-speed record and then replaces the length, which is one per SOF here
  // instead of eight.
  SofFrameRecord r = Fs(time, frame, first, count);
  r.highSpeed = 1;
  r.microframe = mf;
  r.length = count;
  return r;
}

Bytes EncodeSof(const std::vector<SofFrameRecord>& records, Bytes* header = nullptr) {
  BYTE h[kSofHeaderSize];
  std::vector<BYTE> out;
  SofBlockCache::Encode(records.data(), static_cast<ULONG>(records.size()), h, out);
  // The header is needed for decoding; callers that only want the packed bytes can leave it null.
  if (header) header->assign(h, h + sizeof h);
  return Bytes(out.begin(), out.end());
}

std::vector<SofFrameRecord> DecodeSof(const Bytes& header, const Bytes& bytes) {
  // Sized for a full block before decoding, because Decode is given no capacity for the output;
  // afterwards it is cut to the number of records reported.
  std::vector<SofFrameRecord> out(kSofRecordsPerBlock);
  ULONG n = 0;
  EXPECT_EQ(SofBlockCache::Decode(header.data(), bytes.data(), static_cast<ULONG>(bytes.size()), out.data(), &n), S_OK);
  out.resize(n);
  return out;
}

TEST(SofBlock, EncodesToTheStoredBytes) {
  struct Case {
    const char* what;
    std::vector<SofFrameRecord> records;
    Bytes bytes;
  };
  // The gap before a run is counted from the end of the run before it. A first run of one SOF at
  // packet 0 ends at 1, so a second one at packet 5 has 4 packets before it, and one at 401 has
  // 400. The jump has time 0 instead of the 8 that a continuing run would have.
  const std::vector<Case> cases = {
      {"an idle run of 100 SOFs", {Fs(0, 7, 0, 100)}, {0x00, 0xBF, 0x00, 0x00, 0x00, 0x63}},
      {"4 packets before a continuing run of 3", {Fs(0, 100, 0, 1), Fs(8, 101, 5, 3)}, {0x00, 0x04, 0x82}},
      {"a continued run 400 packets on", {Fs(0, 100, 0, 1), Fs(8, 101, 401, 1)}, {0x00, 0x3F, 0xC1, 0x51}},
      {"a jump to frame 500", {Fs(0, 100, 0, 1), Fs(0, 500, 40, 1)},
       {0x00, 0x7F, 0x3E, 0x80, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x08}},
      {"CRC error run", {Fs(0, 100, 0, 1), Fs(8, 101, 1, 1, true), Fs(16, 102, 2, 1)}, {0x00, 0x40, 0x00}},
      {"high-speed runs of one SOF between transactions", {Hs(0, 100, 0, 0, 1), Hs(1, 100, 1, 2, 1), Hs(2, 100, 2, 4, 1)},
       {0x00, 0x01, 0x01}},
      {"a long gap", {Fs(0, 100, 0, 1), Fs(8, 101, 1 + 0x3F00 + 63, 1)}, {0x00, 0x3F, 0xFF, 0x00, 0x00, 0x3F, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes header;
    EXPECT_EQ(EncodeSof(c.records, &header), c.bytes);
    EXPECT_EQ(GetLE32(header.data()), c.records.size());
    const SofFrameRecord& last = c.records.back();
    // The header also holds the packet index just after the last run: 0 + 100 = 100 for the idle
    // run.
    EXPECT_EQ(GetLE32(header.data() + 16), last.firstPacket + last.count);
    const auto back = DecodeSof(header, c.bytes);
    ASSERT_EQ(back.size(), c.records.size());
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(std::memcmp(&back[i], &c.records[i], 24), 0) << i;
  }
  // A record continuing frame and microframe but not the time (the time line started again) is
  // written in full and keeps its time.
  Bytes header;
  // The first run ends at time 2 * 8 = 16 and frame 102. The second has that frame and the next
  // packet, but time 5000, so the expected time cannot stand in for it.
  const Bytes bytes = EncodeSof({Fs(0, 100, 0, 2), Fs(5000, 102, 2, 1)}, &header);
  EXPECT_EQ(bytes, (Bytes{0x00, 0x81, 0x60, 0x0C, 0xC0, 0x00, 0x00, 0x13, 0x88}));
  EXPECT_EQ(DecodeSof(header, bytes)[1].time, 5000u);
}

// Runs made the way the SOF information makes them (a continuing run takes the expected time)
// survive encoding.
TEST(SofBlock, RandomRunsRoundTrip) {
  // The fixed seed gives the same runs each time, so the round and record in a failure message can
  // be found again.
  std::mt19937 rng(23);
  for (int round = 0; round < 30; ++round) {
    std::vector<SofFrameRecord> records;
    std::uint32_t packet = rng() % 1000, time = rng() % 5000;
    std::uint16_t frame = rng() % 2048;
    std::uint8_t hs = rng() % 2, mf = hs ? rng() % 8 : 0;
    // Between 1 and a full block, since DecodeSof has no room for more.
    const ULONG n = 1 + rng() % kSofRecordsPerBlock;
    for (ULONG k = 0; k < n; ++k) {
      SofFrameRecord r{};
      const bool jump = rng() % 8 == 0;
      // A jump is the only place where time may differ from the end of the run before; other
      // records keep the time worked out at the end of the loop.
      if (jump) {
        frame = rng() % 2048;
        hs = rng() % 2;
        mf = hs ? rng() % 8 : 0;
        time = rng() % 2 ? 0 : rng();
      }
      const std::uint32_t g = rng() % 4;
      // Four sizes of gap, from none through under 70 and under 20000 up to a full 32-bit value,
      // so that short and long forms of the gap are met. The sum may wrap.
      packet += g == 0 ? 0 : g == 1 ? rng() % 70 : g == 2 ? rng() % 20000 : rng();
      r.time = time;
      r.frame = frame;
      r.highSpeed = hs;
      r.microframe = mf;
      r.crcError = rng() % 30 == 0;
      r.firstPacket = packet;
      // A SOF with a CRC error is a run of its own, so its count stays at 1.
      r.count = r.crcError ? 1 : 1 + (rng() % 3 ? rng() % 10 : rng() % 100000);
      r.length = hs ? r.count : 8 * r.count;
      records.push_back(r);
      // What the next record continues from.
      time += r.length;
      // Counts in microframes to carry over into the frame. High speed from frame 100, microframe
      // 5, with 12 SOFs gives 800 + 5 + 12 = 817, which is frame 102, microframe 1. At full speed
      // the value is a multiple of 8, and frame numbers wrap at 2048.
      const std::uint64_t v = hs ? std::uint64_t(frame) * 8 + mf + r.count : std::uint64_t(frame + r.count) * 8;
      frame = static_cast<std::uint16_t>((v / 8) % 2048);
      mf = hs ? v % 8 : 0;
      packet += r.count;
    }
    Bytes header;
    const Bytes bytes = EncodeSof(records, &header);
    const auto back = DecodeSof(header, bytes);
    ASSERT_EQ(back.size(), records.size());
    for (std::size_t i = 0; i < back.size(); ++i)
      ASSERT_EQ(std::memcmp(&back[i], &records[i], 24), 0) << "round " << round << " record " << i;
  }
}

// The runs the SOF information makes from any SOF traffic read back from their stored form as
// they were made, so a run's time never depends on whether its block was written out and read
// again: high-speed detection after a run that was timed as a frame, bus resets (with a time base
// or without) whose frame numbers go on, jumps, CRC errors, breaks and traffic between SOFs.
TEST_F(SofFixture, RunsAsMadeAreTheRunsTheirStoredFormGivesBack) {
  std::mt19937 rng(4242);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::vector<Op> ops;
    ULONG packet = 0;
    WORD frame = static_cast<WORD>(pick(2048));
    int microframe = static_cast<int>(pick(8));
    bool highSpeed = true;
    while (ops.size() < 30000) {
      if (pick(60) == 0) {  // a bus reset, often with a time base, the frame numbers going on
        // The time base is set before the reset, the same order as in the fixed table.
        if (pick(2)) ops.push_back(TimeBase(pick(100000)));
        ops.push_back(kResetOp);
        if (pick(3) == 0) highSpeed = !highSpeed;
      }
      if (pick(40) == 0) ops.push_back(kBreakOp);
      if (pick(50) == 0) {  // a jump
        frame = static_cast<WORD>(pick(2048));
        microframe = static_cast<int>(pick(8));
      }
      ops.push_back(S(packet, frame, pick(150) == 0));
      packet += pick(3) == 0 ? 1 : 1 + pick(5);  // idle, or transactions between SOFs
      // At high speed the number is sent again until 8 microframes are done: from 5 it goes out
      // for 5, 6 and 7, then the frame moves on. At full speed it moves on after each SOF.
      if (highSpeed && ++microframe < 8) continue;
      microframe = 0;
      // Frame numbers have 11 bits, so 0x7FF is followed by 0.
      frame = static_cast<WORD>((frame + 1) & 0x7FF);
    }
    storage.Reset();
    storage = SubStorage(root.Get(), round % 2 ? u"A" : u"B");
    ComPtr<ISofInfo> s = NewInfo();
    Apply(s.Get(), ops);
    const auto made = All(s.Get());
    // More than one block's worth is required, so that the loop also encodes runs from the middle
    // of the traffic as the first of a block.
    ASSERT_GT(made.size(), kSofRecordsPerBlock);
    for (std::size_t first = 0; first < made.size(); first += kSofRecordsPerBlock) {
      // Each slice is encoded without the records before it, so its first run has to be restored
      // from the slice's own header and bytes.
      const std::vector<SofFrameRecord> block(made.begin() + first,
                                              made.begin() + std::min(made.size(), first + kSofRecordsPerBlock));
      Bytes header;
      const Bytes bytes = EncodeSof(block, &header);
      const auto back = DecodeSof(header, bytes);
      ASSERT_EQ(back.size(), block.size());
      for (std::size_t i = 0; i < back.size(); ++i)
        ASSERT_EQ(std::memcmp(&back[i], &block[i], sizeof back[i]), 0)
            << "run " << first + i << ": time " << back[i].time << " read back, " << block[i].time << " made; frame "
            << block[i].frame << " microframe " << int(block[i].microframe) << " high speed "
            << int(block[i].highSpeed);
    }
    s->Close();
  }
}

TEST(SofBlock, ARewriteThatDoesNotFitIsAStorageError) {
  // The classes have to be registered before a factory is asked for by class identifier.
  RegisterUsbDbClasses();
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CreateRentalFactory(CLSID_SofBlockCache, nullptr, 0, IID_IClassFactory, factory.PutVoid()), S_OK);
  ComPtr<ISofBlockCache> block;
  ASSERT_EQ(factory->CreateInstance(nullptr, ISofBlockCache::iid, block.PutVoid()), S_OK);
  // Both pointers lead to the same object: runs are added through block and written out through
  // record.
  ComPtr<IVarLenRecord> record = block.As<IVarLenRecord>();
  const SofFrameRecord a = Fs(0, 100, 0, 1), b = Fs(0, 900, 1, 1);
  ASSERT_EQ(block->Append(&a, TRUE), S_OK);
  ASSERT_EQ(block->Append(&b, TRUE), S_OK);  // a jump: 1 + 7 bytes
  ComPtr<IStream> s = NewMemoryStream();
  BYTE header[kSofHeaderSize];
  ULONG written = 0;
  // The limit of 4 is less than the 8 bytes needed. The save has to fail before anything reaches
  // the stream, which is still empty below.
  EXPECT_EQ(record->Save(header, sizeof header, s.Get(), 4, &written), STG_E_WRITEFAULT);
  EXPECT_EQ(ReadWhole(s.Get()).size(), 0u);
  EXPECT_TRUE(record->IsOpen());  // still modified: nothing is lost
  // A limit of exactly the needed size is enough, and the data kept after the failure can now be
  // saved.
  EXPECT_EQ(record->Save(header, sizeof header, s.Get(), 8, &written), S_OK);
  EXPECT_EQ(written, 8u);
  // After a successful save nothing is left to write, so the same call gives S_FALSE.
  EXPECT_EQ(record->Save(header, sizeof header, s.Get(), 8, &written), S_FALSE);
}

}  // namespace
