// The converter's life: starting when recipient and sink are both set, the sink rules, the
// final release before and during a conversion, refused blocks, and the output streams.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "plugins/fileconv/BlockWriter.h"
#include "plugins/fileconv/TempStream.h"
#include "tests/plugins/fileconv/FileconvTestSupport.h"

namespace fileconv_test {
namespace {

using pelmor::fileconv::ConverterOptions;
using pelmor::sdk::IPacketConverter;
using namespace std::chrono_literals;

// Counts the entries Linux keeps for each thread of the process, the calling one included. Tests
// compare two counts because the test program may have threads of its own.
int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Every test gets its own file, removed in TearDown even when an ASSERT ends the test early.
class FileconvLifecycle : public ::testing::Test {
 protected:
  void SetUp() override { path_ = WriteTempFile(DtFileOf(Records()), "life"); }
  void TearDown() override { std::filesystem::remove(path_); }

  // Each round is a packet of ten bytes (the first, seven and two) and a one-byte packet 50 later.
  // Round 1 has the times 100 and 150, so times rise through the file; the default gives 200
  // records.
  static std::vector<Rec> Records(int repeats = 50) {
    std::vector<Rec> recs;
    for (int i = 0; i < repeats; ++i) {
      recs.push_back(First(static_cast<std::uint64_t>(i) * 100, 2, 0xC3));
      recs.push_back(Cont({1, 2, 3, 4, 5, 6, 7}));
      recs.push_back(Last({8, 9}));
      recs.push_back(Single(static_cast<std::uint64_t>(i) * 100 + 50, 2, 0xD2));
    }
    return recs;
  }

  ComPtr<IPacketConverter> OpenConverter(const ConverterOptions& options = {}) {
    IPacketConverter* raw = nullptr;
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(pelmor::fileconv::OpenDtConverter(path_.c_str(), options, &raw), S_OK);
    return ComPtr<IPacketConverter>::Attach(raw);
  }

  std::string path_;
};

TEST_F(FileconvLifecycle, ConversionStartsOnlyOnceRecipientAndSinkAreBothSet) {
  // Both orders are tried, since either setter may be the one that starts the worker.
  for (bool recipientFirst : {true, false}) {
    SCOPED_TRACE(recipientFirst ? "recipient first" : "sink first");
    auto converter = OpenConverter();
    auto recipient = Make<RecordingRecipient>();
    auto sink = Make<RecordingSink>();
    if (recipientFirst)
      converter->SetRecipient(recipient.Get());
    else
      converter->AdviseSink(sink.Get(), 6, true);
    // This wait is meant to run out: it gives a conversion started too early time to show itself.
    EXPECT_FALSE(sink->WaitForReport(0.15));
    EXPECT_EQ(recipient->Calls(), 0);
    EXPECT_FALSE(converter->IsFinished());
    if (recipientFirst)
      converter->AdviseSink(sink.Get(), 6, true);
    else
      converter->SetRecipient(recipient.Get());
    ASSERT_TRUE(sink->WaitForReport());
    // The output of the 200 records fits one block of the default size.
    EXPECT_EQ(recipient->Calls(), 1);
    ASSERT_EQ(sink->Reports().size(), 1u);
    EXPECT_EQ(sink->Reports()[0].code, 6);
    // Asked right after the report while the converter is still held, so the finished state must
    // already be visible when the sink is told.
    EXPECT_TRUE(converter->IsFinished());
    // The end is announced through the sink alone; the recipient is not told.
    EXPECT_EQ(recipient->endOfStreamCalls.load(), 0);
  }
}

TEST_F(FileconvLifecycle, TheEventCodeIsTheOneGivenWithTheSink) {
  auto converter = OpenConverter();
  auto recipient = Make<RecordingRecipient>();
  auto sink = Make<RecordingSink>();
  converter->SetRecipient(recipient.Get());
  converter->AdviseSink(sink.Get(), 42, true);
  ASSERT_TRUE(sink->WaitForReport());
  // Releasing first lets the worker end, so a wrong second report would already be in the list
  // when it is counted.
  converter = nullptr;
  ASSERT_EQ(sink->Reports().size(), 1u);
  EXPECT_EQ(sink->Reports()[0].code, 42);
  EXPECT_EQ(sink->Reports()[0].value, 0);
}

TEST_F(FileconvLifecycle, DetachingOnlyDropsTheHeldSink) {
  auto converter = OpenConverter();
  auto recipient = Make<RecordingRecipient>();
  auto held = Make<RecordingSink>();
  auto other = Make<RecordingSink>();
  converter->AdviseSink(held.Get(), 6, true);
  EXPECT_EQ(converter->AdviseSink(other.Get(), 6, false), S_OK);  // not the held one: kept
  // Detaching null succeeds as well and leaves the held sink in place.
  EXPECT_EQ(converter->AdviseSink(nullptr, 6, false), S_OK);
  converter->SetRecipient(recipient.Get());
  ASSERT_TRUE(held->WaitForReport());
  converter = nullptr;
  EXPECT_EQ(held->Reports().size(), 1u);
  EXPECT_TRUE(other->Reports().empty());

  // Detaching the held sink before the start leaves the worker waiting for a new one.
  auto second = OpenConverter();
  auto recipient2 = Make<RecordingRecipient>();
  auto first = Make<RecordingSink>();
  auto later = Make<RecordingSink>();
  second->AdviseSink(first.Get(), 6, true);
  second->AdviseSink(first.Get(), 6, false);
  // The recipient is set but the sink is gone again, so one of the two conditions is still unmet.
  second->SetRecipient(recipient2.Get());
  EXPECT_FALSE(first->WaitForReport(0.15));
  EXPECT_EQ(recipient2->Calls(), 0);
  // Attaching a sink completes the pair, and this one gets the report.
  second->AdviseSink(later.Get(), 6, true);
  ASSERT_TRUE(later->WaitForReport());
  second = nullptr;
  EXPECT_TRUE(first->Reports().empty());
  // One call shows that the file was converted once, not once for each sink attached.
  EXPECT_EQ(recipient2->Calls(), 1);
}

TEST_F(FileconvLifecycle, ReleaseBeforeStartEndsTheWaitingWorker) {
  // Taken before opening, so that only the converter's own thread makes a difference.
  const int threads = ThreadCount();
  auto recipient = Make<RecordingRecipient>();
  {
    auto converter = OpenConverter();
    converter->SetRecipient(recipient.Get());
    // The worker already exists while it waits for a sink, and there is exactly one.
    EXPECT_EQ(ThreadCount(), threads + 1);
  }  // the final release waits for the worker
  // Checked without any delay, which works only because the release returns after the thread has
  // ended.
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(recipient->Calls(), 0);
}

TEST_F(FileconvLifecycle, ReleaseDuringConversionHandsOverWhatWasConvertedAndReportsNothing) {
  // The whole stream, for comparison.
  const std::vector<Rec> recs = Records(20000);
  // 80,000 records, or 640,000 bytes of chunk data.
  const std::string big = WriteTempFile(DtFileOf(recs), "big");
  ConverterOptions options;
  options.portionRecords = 16;
  // Small blocks split the stream into many hand-overs, so a release during the first one leaves
  // plenty still to come.
  options.blockSize = 256;
  const ConversionRun whole = ConvertFile(big, options);
  ASSERT_TRUE(whole.reported);
  const Bytes all = whole.All();

  // Kept as a raw pointer because the only reference is given up by another thread below.
  IPacketConverter* raw = nullptr;
  ASSERT_EQ(pelmor::fileconv::OpenDtConverter(big.c_str(), options, &raw), S_OK);
  auto recipient = Make<RecordingRecipient>();
  auto sink = Make<RecordingSink>();
  // A gate between the threads: the worker sets entered and then waits until the test sets go.
  std::atomic<bool> entered{false}, go{false};
  recipient->onPut = [&](int call) {
    // Only the first hand-over is held up; later ones pass straight through.
    if (call != 0) return;
    entered = true;
    while (!go) std::this_thread::sleep_for(1ms);
  };
  raw->SetRecipient(recipient.Get());
  raw->AdviseSink(sink.Get(), 6, true);
  while (!entered) std::this_thread::sleep_for(1ms);
  // Release while the worker is inside its first hand-over; let it go on shortly after.
  std::thread releaser([raw] { raw->Release(); });
  // Gives the other thread time to get into Release while the worker is still held.
  std::this_thread::sleep_for(200ms);
  // Has to come before the join: Release waits for the worker and the worker waits for go, so
  // joining first would never end.
  go = true;
  releaser.join();

  // A conversion cut short by the release tells the sink neither success nor failure.
  EXPECT_TRUE(sink->Reports().empty());
  const Bytes got = recipient->All();
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), all.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << "what was handed over is a prefix of the stream";
  std::filesystem::remove(big);
}

TEST_F(FileconvLifecycle, RefusedBlockReportsFailureAndNeverTheEndEvent) {
  struct Case {
    const char* name;
    std::size_t blockSize;
    int refuseFromCall;
  };
  // With the default block size all output goes out in one block, and that first call is refused.
  // With 64-byte blocks two calls are accepted and the third is refused.
  const Case cases[] = {
      {"the only block, at the end", pelmor::fileconv::kOutputBlockSize, 0},
      {"a block in the middle", 64, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConverterOptions options;
    options.blockSize = c.blockSize;
    auto converter = OpenConverter(options);
    auto recipient = Make<RecordingRecipient>();
    recipient->refuseFromCall = c.refuseFromCall;
    recipient->refuseWith = STG_E_MEDIUMFULL;
    auto sink = Make<RecordingSink>();
    converter->SetRecipient(recipient.Get());
    converter->AdviseSink(sink.Get(), 6, true);
    ASSERT_TRUE(sink->WaitForReport());
    converter = nullptr;
    const std::vector<SinkReport> reports = sink->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].failure);
    // The sink gets this fixed code, not the STG_E_MEDIUMFULL that the recipient answered.
    EXPECT_EQ(reports[0].code, static_cast<int>(0x80000001u));
    // The refused call counts itself, so the cases expect 1 and 3 calls.
    EXPECT_EQ(recipient->Calls(), c.refuseFromCall + 1) << "nothing is handed over after a refusal";
  }
}

TEST_F(FileconvLifecycle, ASinkMayDropTheLastReferenceFromItsCallback) {
  IPacketConverter* raw = nullptr;
  ASSERT_EQ(pelmor::fileconv::OpenDtConverter(path_.c_str(), {}, &raw), S_OK);
  auto recipient = Make<RecordingRecipient>();
  auto sink = Make<RecordingSink>();
  std::atomic<bool> released{false};
  sink->onReport = [&](const SinkReport&) {
    // The last reference goes away on the converter's own worker thread, which cannot wait for
    // itself to end.
    raw->Release();
    // Set only after Release has returned, so a deadlock inside it shows up as released staying
    // false.
    released = true;
  };
  raw->SetRecipient(recipient.Get());
  raw->AdviseSink(sink.Get(), 6, true);
  // At least five seconds of waiting before the test gives up. The pointer is not used again, as
  // the converter may be gone.
  for (int i = 0; i < 5000 && !released; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(released);
  std::this_thread::sleep_for(20ms);  // the detached worker returns from the callback
  EXPECT_EQ(sink->Reports().size(), 1u);
}

// A recipient that keeps every stream it is given and reads them only when asked.
class KeepingRecipientImpl : public RCObjectRootEx<RCObjectMultiThreadModel>, public IPacketStreamRecipient {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<KeepingRecipientImpl, IPacketStreamRecipient, IUnknown>::Find(this, iid);
  }
  HRESULT PutStream(IStream* stream) override {
    // Holding the stream keeps its block in use, which is what the writer has to respect.
    kept.emplace_back(stream);
    return S_OK;
  }
  HRESULT EndOfStream() override { return S_OK; }
  Bytes All() {
    Bytes all;
    for (const auto& s : kept) {
      STATSTG st{};
      s->Stat(&st, STATFLAG_NONAME);
      Bytes b(static_cast<std::size_t>(st.cbSize.QuadPart));
      ULONG got = 0;
      // Goes back to the start, so All() does not depend on where the stream was left.
      s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
      s->Read(b.data(), static_cast<ULONG>(b.size()), &got);
      // Cut to what was really read, so a short read shows as missing bytes and not as zeros.
      b.resize(got);
      all.insert(all.end(), b.begin(), b.end());
    }
    return all;
  }
  std::vector<ComPtr<IStream>> kept;
};
using KeepingRecipient = RCObject2<KeepingRecipientImpl>;

// Blocks a recipient copied and let go come back for the next atoms; blocks a recipient keeps
// are never written again. Either way the recipient gets every byte in order.
TEST(FileconvBlockWriter, ReusesTheBlocksARecipientLetsGoAndNoOthers) {
  for (const bool keeps : {false, true}) {
    SCOPED_TRACE(keeps ? "recipient keeps the streams" : "recipient copies and lets go");
    auto copying = Make<RecordingRecipient>();
    auto keeping = Make<KeepingRecipient>();
    ComPtr<IPacketStreamRecipient> recipient;
    if (keeps)
      recipient = ComPtr<IPacketStreamRecipient>(keeping.Get());
    else
      recipient = ComPtr<IPacketStreamRecipient>(copying.Get());
    Bytes written;
    {
      // Blocks of 64 bytes, small enough for the atoms below to fill many of them.
      pelmor::fileconv::BlockWriter writer(recipient, 64);
      for (int i = 0; i < 200; ++i) {
        // The sizes run through 1 to 23 in mixed order (1, 8, 15, 22, 6 and so on), so atoms meet
        // the end of a block at different places.
        const std::size_t n = 1 + static_cast<std::size_t>(i * 7 % 23);
        std::uint8_t* p = writer.Room(n);
        ASSERT_NE(p, nullptr);
        // The start value moves by 31 with every atom, so a block that was overwritten or handed
        // over out of order changes the bytes compared.
        for (std::size_t k = 0; k < n; ++k) p[k] = static_cast<std::uint8_t>(i * 31 + k);
        // Copied before Commit, so the test does not rely on p staying valid afterwards.
        written.insert(written.end(), p, p + n);
        writer.Commit(n);
      }
      // The counts are read after Finish, so a last hand-over made there is included.
      ASSERT_TRUE(writer.Finish());
      // Without enough blocks the next check would prove little: with one block, both of its sides
      // would be 0.
      ASSERT_GT(writer.BlocksHandedOver(), 10u);
      // The first block has no earlier one to reuse, but each later one does: 30 handed over would
      // mean 29 reused. A recipient that keeps its streams allows none.
      EXPECT_EQ(writer.BlocksReused(), keeps ? 0u : writer.BlocksHandedOver() - 1);
    }
    EXPECT_EQ(keeps ? keeping->All() : copying->All(), written);
  }
}

TEST(FileconvTempStream, ReadsSeeksClonesAndRefusesWrites) {
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[10]);
  // Each byte equals its own position, so a value read tells where the reading began.
  for (int i = 0; i < 10; ++i) block[i] = static_cast<std::uint8_t>(i);
  auto stream = ComPtr<IStream>::Attach(pelmor::fileconv::CreateTempStream(std::move(block), 10));
  ASSERT_TRUE(stream);

  std::uint8_t buf[16] = {};
  ULONG got = 0;
  EXPECT_EQ(stream->Read(buf, 4, &got), S_OK);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(buf[3], 3);

  ComPtr<IStream> clone;
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  // Asking for more than is left still answers S_OK; only the count shows that 6 bytes came.
  EXPECT_EQ(clone->Read(buf, 16, &got), S_OK);
  EXPECT_EQ(got, 6u) << "the clone starts at the same position and stops at the size";
  EXPECT_EQ(buf[0], 4);
  // At the end the answer is S_OK with a count of 0, so a caller must look at the count to stop.
  EXPECT_EQ(clone->Read(buf, 16, &got), S_OK);
  EXPECT_EQ(got, 0u);

  LARGE_INTEGER move;
  ULARGE_INTEGER pos;
  // One before the end of 10 bytes is position 9.
  move.QuadPart = -1;
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 9u);
  move.QuadPart = 2;
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_CUR, &pos), E_INVALIDARG) << "beyond the size";
  // 9 - 10 is below zero. Had the refused seek before this moved the position to 11, this one
  // would land on 1 and succeed, so the pair also shows that a refusal leaves the position alone.
  move.QuadPart = -10;
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_CUR, &pos), E_INVALIDARG) << "before the start";
  // The position just behind the last byte is allowed.
  move.QuadPart = 10;
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 10u);
  // The most negative offset must be refused as well and not wrap round to a valid position.
  move.QuadPart = INT64_MIN;
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_END, &pos), E_INVALIDARG);

  STATSTG st;
  EXPECT_EQ(stream->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 10u);
  EXPECT_EQ(st.pwcsName, nullptr);

  // Starts at 1, so the 0 checked below must have been written by the refused call.
  ULONG written = 1;
  EXPECT_EQ(stream->Write(buf, 1, &written), E_NOTIMPL);
  EXPECT_EQ(written, 0u);
  ULARGE_INTEGER size;
  size.QuadPart = 1;
  EXPECT_EQ(stream->SetSize(size), E_NOTIMPL);
  EXPECT_EQ(stream->Commit(0), E_NOTIMPL);
  // A non-null start shows that a failed query clears the pointer. The stream does not answer even
  // its own identifier.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(stream->QueryInterface(IStream::iid, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
}

}  // namespace
}  // namespace fileconv_test
