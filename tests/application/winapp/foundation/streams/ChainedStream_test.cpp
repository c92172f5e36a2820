// Chained streams: segments end to end, shared by views with their own positions.
#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "application/winapp/foundation/streams/ChainedStream.h"
#include "application/winapp/foundation/streams/PartialStream.h"
#include "tests/application/winapp/foundation/streams/StreamTestSupport.h"

using namespace streams_test;

namespace {

// The pointer returned owns the one reference that the creator handed out.
ComPtr<IChainedStream> NewChained() {
  IChainedStream* c = nullptr;
  EXPECT_TRUE(CreateChainedStream(&c));
  return ComPtr<IChainedStream>::Attach(c);
}

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A writable stream over a buffer of fixed size: writes stop at its end (short, with S_OK).
class FixedStream : public RCObjectRootEx<RCObjectMultiThreadModel>,
                    public OptionalStreamMethods<FixedStream, IStream> {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<FixedStream, IStream, IUnknown>::Find(this, iid); }
  bool Setup(const std::uint32_t& size) {
    // The buffer is held by a shared pointer so that clones work on the same bytes, each with its
    // own position.
    bytes = std::make_shared<std::vector<std::uint8_t>>(size, 0);
    return true;
  }
  HRESULT Read(void* b, ULONG n, ULONG* got) override {
    // A position at or past the end gives 0 bytes; subtracting without the test would wrap round
    // to a huge count.
    const ULONG k = static_cast<ULONG>(std::min<std::uint64_t>(n, pos < bytes->size() ? bytes->size() - pos : 0));
    std::memcpy(b, bytes->data() + pos, k);
    pos += k;
    if (got) *got = k;
    return S_OK;
  }
  HRESULT Write(const void* b, ULONG n, ULONG* put) override {
    // With a buffer of 4 bytes and 8 offered, 4 are taken and the answer is still S_OK. Only the
    // count in put tells the caller that the write was short.
    const ULONG k = static_cast<ULONG>(std::min<std::uint64_t>(n, pos < bytes->size() ? bytes->size() - pos : 0));
    std::memcpy(bytes->data() + pos, b, k);
    pos += k;
    if (put) *put = k;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER m, DWORD origin, ULARGE_INTEGER* at) override {
    // Other origins are refused before pos is touched.
    if (origin != STREAM_SEEK_SET) return E_NOTIMPL;
    pos = static_cast<std::uint64_t>(m.QuadPart);
    if (at) at->QuadPart = pos;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* st, DWORD) override {
    std::memset(st, 0, sizeof *st);
    st->cbSize.QuadPart = bytes->size();
    return S_OK;
  }
  HRESULT Clone(IStream** out) override {
    RCObject2<FixedStream, std::uint32_t>* c = nullptr;
    // The clone is created with an empty buffer, which is then replaced by the shared one. Its
    // position starts at 0 and is not copied from this stream.
    if (!RCObject2<FixedStream, std::uint32_t>::Create(&c, 0)) return E_OUTOFMEMORY;
    c->bytes = bytes;
    *out = c;
    return S_OK;
  }
  std::shared_ptr<std::vector<std::uint8_t>> bytes;
  std::uint64_t pos = 0;
};

TEST(ChainedStreamTest, Empty) {
  auto c = NewChained();
  std::uint8_t b[4];
  ULONG n = 7;
  // A chain without segments answers Read with a fault, whereas one that has segments answers S_OK
  // with no bytes at its end.
  EXPECT_EQ(c->Read(b, 4, &n), STG_E_READFAULT);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(c->Write(b, 4, &n), STG_E_WRITEFAULT);
  EXPECT_EQ(SizeOf(c.Get()), 0u);
  EXPECT_EQ(c->SetSize(Uli(0)), S_OK);
  // Growing needs a writable last segment, and there is none.
  EXPECT_EQ(c->SetSize(Uli(1)), E_FAIL);
  // Seeking past the end stops at the end, which is 0 here.
  EXPECT_EQ(SeekTo(c.Get(), 10, STREAM_SEEK_SET), 0u);
}

TEST(ChainedStreamTest, ReadOnlySegmentsReadInOrderAndRefuseWrites) {
  auto c = NewChained();
  auto first = MemStream(Pattern(10));
  ASSERT_EQ(c->Append(kChainedSegmentReadOnly, first.Get()), S_OK);
  // The second argument of Pattern is the offset at which the sequence starts, so these 5 bytes
  // continue the first 10 and the whole chain reads as Pattern(15).
  ASSERT_EQ(c->Append(kChainedSegmentReadOnly, MemStream(Pattern(5, 10)).Get()), S_OK);
  // The segments are clones: moving the source stream changes nothing.
  SeekTo(first.Get(), 7, STREAM_SEEK_SET);
  EXPECT_EQ(SizeOf(c.Get()), 15u);
  EXPECT_EQ(ReadAt(c.Get(), 0, 15), Pattern(15));
  // This read crosses the seam: 2 bytes come from the first segment and 5 from the second,
  // although 100 were asked for.
  EXPECT_EQ(ReadAt(c.Get(), 8, 100), Pattern(7, 8));
  SeekTo(c.Get(), 3, STREAM_SEEK_SET);
  ULONG n = 9;
  EXPECT_EQ(c->Write("abc", 3, &n), STG_E_WRITEFAULT);
  EXPECT_EQ(n, 0u);
  // The refused write has not moved the position.
  EXPECT_EQ(SeekTo(c.Get(), 0, STREAM_SEEK_CUR), 3u);

  // Seeks are held between 0 and the size of 15. From 4, a move of -9 gives 0, not an error, and
  // -1 from the start also gives 0 because the offset counts as signed.
  struct Case {
    std::int64_t start, move;
    DWORD origin;
    std::uint64_t expected;
  } cases[] = {{0, 100, STREAM_SEEK_END, 15}, {4, -9, STREAM_SEEK_CUR, 0}, {0, -3, STREAM_SEEK_END, 12},
               {2, 5, STREAM_SEEK_CUR, 7},    {0, 40, STREAM_SEEK_SET, 15}, {9, -1, STREAM_SEEK_SET, 0}};
  for (const Case& k : cases) {
    SeekTo(c.Get(), k.start, STREAM_SEEK_SET);
    EXPECT_EQ(SeekTo(c.Get(), k.move, k.origin), k.expected) << k.start << " " << k.move;
  }
  SeekTo(c.Get(), 6, STREAM_SEEK_SET);
  ULARGE_INTEGER at{};
  // The valid origins are 0 to 2; any other is refused and leaves the position at 6.
  EXPECT_EQ(c->Seek(Li(1), 3, &at), E_INVALIDARG);
  EXPECT_EQ(SeekTo(c.Get(), 0, STREAM_SEEK_CUR), 6u);
}

TEST(ChainedStreamTest, InterfacesAndViews) {
  CapturedReports reports;
  auto c = NewChained();
  ASSERT_EQ(c->Append(0, MemStream(Pattern(20)).Get()), S_OK);
  void* p = nullptr;
  // The chain does not answer for IUnknown, and this refusal files no report, unlike the
  // unsupported Commit below.
  EXPECT_EQ(c->QueryInterface(IID_IUnknown, &p), E_NOINTERFACE);
  EXPECT_EQ(c->QueryInterface(IID_IStream, &p), S_OK);
  static_cast<IStream*>(p)->Release();
  EXPECT_EQ(c->QueryInterface(IID_ISequentialStream, &p), S_OK);
  static_cast<IStream*>(p)->Release();
  EXPECT_EQ(reports.InternalErrors(), 0);
  EXPECT_EQ(c->Commit(0), E_NOTIMPL);
  EXPECT_EQ(reports.InternalErrors(), 1);

  SeekTo(c.Get(), 5, STREAM_SEEK_SET);
  IStream* raw = nullptr;
  // The clone takes over position 5 and then moves alone: reading 3 bytes through it leaves the
  // chain at 5.
  ASSERT_EQ(c->Clone(&raw), S_OK);
  auto view = ComPtr<IStream>::Attach(raw);
  EXPECT_EQ(SeekTo(view.Get(), 0, STREAM_SEEK_CUR), 5u);
  std::uint8_t b[3];
  ULONG n = 0;
  ASSERT_EQ(view->Read(b, 3, &n), S_OK);
  EXPECT_EQ(SeekTo(c.Get(), 0, STREAM_SEEK_CUR), 5u);
  // A write through one view is seen by the other; the last writable segment grows.
  SeekTo(view.Get(), 0, STREAM_SEEK_END);
  ASSERT_EQ(view->Write("wxyz", 4, &n), S_OK);
  EXPECT_EQ(SizeOf(c.Get()), 24u);
  // Of the 10 bytes asked for, 6 exist: the last 2 of the old content and the 4 just written.
  EXPECT_EQ(ReadAt(c.Get(), 18, 10), Concat(Pattern(2, 18), {'w', 'x', 'y', 'z'}));
  // The views keep the list alive.
  c = nullptr;
  EXPECT_EQ(ReadAt(view.Get(), 0, 4), Pattern(4));
}

// The quick size answer equals Stat's and follows a last segment that its producer still grows
// after the append, as well as windows and segments appended later.
TEST(ChainedStreamTest, QuickSizeFollowsTheLastSegment) {
  auto c = NewChained();
  const auto sizes = [](IStream* s) {
    std::uint64_t quick = 0;
    EXPECT_EQ(GetStreamSize(s, &quick), S_OK);
    EXPECT_EQ(quick, SizeOf(s));
    return quick;
  };
  EXPECT_EQ(sizes(c.Get()), 0u);
  ComPtr<IStream> producer = MemStream(Pattern(10));
  ASSERT_EQ(c->Append(kChainedSegmentReadOnly, producer.Get()), S_OK);
  EXPECT_EQ(sizes(c.Get()), 10u);
  SeekTo(producer.Get(), 0, STREAM_SEEK_END);
  ULONG n = 0;
  // The producer and the segment share their bytes, so the chain grows from 10 to 14 without
  // another Append. The read-only flag stops only writes made through the chain.
  ASSERT_EQ(producer->Write("abcd", 4, &n), S_OK);
  EXPECT_EQ(sizes(c.Get()), 14u);
  // The limit for seeking is the size of this moment, 14, not the 10 bytes present at the append.
  EXPECT_EQ(SeekTo(c.Get(), 100, STREAM_SEEK_SET), 14u);
  IPartialStream* window = nullptr;
  // The window shows 20 bytes from offset 5 of a 50-byte stream, so the chain grows to 14 + 20 =
  // 34.
  ASSERT_TRUE(CreatePartialStream(MemStream(Pattern(50)).Get(), 5, 20, &window));
  auto w = ComPtr<IPartialStream>::Attach(window);
  EXPECT_EQ(sizes(w.Get()), 20u);
  ASSERT_EQ(c->Append(kChainedSegmentReadOnly, w.Get()), S_OK);
  EXPECT_EQ(sizes(c.Get()), 34u);
  EXPECT_EQ(SeekTo(c.Get(), -1, STREAM_SEEK_END), 33u);
  // Offsets 10 to 13 hold what the producer added later; the window's first bytes, which start at
  // 5 in the pattern, follow directly.
  EXPECT_EQ(ReadAt(c.Get(), 10, 6), Concat({'a', 'b', 'c', 'd'}, Pattern(2, 5)));
}

TEST(ChainedStreamTest, AWriteThatASegmentCannotTakeGoesOnInTheNext) {
  auto c = NewChained();
  RCObject2<FixedStream, std::uint32_t>* fixed = nullptr;
  ASSERT_TRUE((RCObject2<FixedStream, std::uint32_t>::Create(&fixed, 4)));
  // Owns the stream, so the bare pointer stays usable for looking into the buffer at the end.
  auto hold = ComPtr<IStream>::Attach(fixed);
  ASSERT_EQ(c->Append(0, fixed), S_OK);
  // An empty segment is accepted. As the writable last one it can take whatever the full segment
  // before it leaves over.
  ASSERT_EQ(c->Append(0, MemStream({}).Get()), S_OK);
  const auto data = Pattern(8, 50);
  ULONG n = 0;
  ASSERT_EQ(c->Write(data.data(), 8, &n), S_OK);
  EXPECT_EQ(n, 8u);
  // The chain wrote into a clone, but the clone shares this buffer, so the first 4 bytes appear
  // here. The other 4 went to the memory stream.
  EXPECT_EQ(*fixed->bytes, Pattern(4, 50));
  EXPECT_EQ(ReadAt(c.Get(), 0, 8), data);
  EXPECT_EQ(SizeOf(c.Get()), 8u);
}

// Only the last segment follows the size of its stream. Once another one stands behind it, its
// share is fixed, since growth in front would shift every later offset.
TEST(ChainedStreamTest, ASegmentHoldsNoMoreThanItsRecordedLength) {
  auto c = NewChained();
  IMemoryStream* rawFront = nullptr;
  ASSERT_TRUE(CreateMemoryStreamOnBytes(Pattern(4).data(), 4, &rawFront));
  auto front = ComPtr<IMemoryStream>::Attach(rawFront);  // growable, shares its body with the segment
  ASSERT_EQ(c->Append(0, front.Get()), S_OK);
  ASSERT_EQ(c->Append(0, MemStream(Pattern(4, 4)).Get()), S_OK);

  // A write over the seam stops at the front segment's recorded length and goes on behind it.
  const auto data = Pattern(8, 70);
  ULONG n = 0;
  ASSERT_EQ(c->Write(data.data(), 8, &n), S_OK);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(SizeOf(front.Get()), 4u);  // the front stream did not grow over the next segment
  EXPECT_EQ(ReadAt(c.Get(), 0, 8), data);

  // Bytes the front stream gains past its share stay hidden: the next segment's bytes follow.
  SeekTo(front.Get(), 0, STREAM_SEEK_END);
  ASSERT_EQ(front->Write("!!!!", 4, &n), S_OK);
  EXPECT_EQ(ReadAt(c.Get(), 0, 8), data);
  EXPECT_EQ(SizeOf(c.Get()), 8u);
}

TEST(ChainedStreamTest, SetSize) {
  // Builds segments of 10, 5 and 5 bytes that cover offsets 0, 10 and 15 onwards. Each case needs
  // a fresh chain because SetSize changes it for good.
  const auto build = [] {
    auto c = NewChained();
    EXPECT_EQ(c->Append(kChainedSegmentReadOnly, MemStream(Pattern(10)).Get()), S_OK);
    EXPECT_EQ(c->Append(kChainedSegmentReadOnly, MemStream(Pattern(5, 10)).Get()), S_OK);
    IMemoryStream* last = nullptr;  // room to grow
    EXPECT_TRUE(CreateMemoryStream(&last));
    auto hold = ComPtr<IMemoryStream>::Attach(last);
    EXPECT_EQ(last->Reserve(64), S_OK);
    EXPECT_EQ(last->Write(Pattern(5, 15).data(), 5, nullptr), S_OK);
    EXPECT_EQ(c->Append(0, last), S_OK);
    return c;
  };
  struct Case {
    std::uint64_t size;
    HRESULT expected;
    std::uint64_t resulting;
  } cases[] = {
      {10, S_OK, 10},    // the start of the second segment: it and all later ones go
      {0, S_OK, 0},      // everything goes
      {7, S_OK, 7},      // inside a read-only segment: it is cut by a window
      {12, S_OK, 12},    //
      {18, S_OK, 18},    // inside the writable last segment: its stream is cut
      {20, S_OK, 20},    // the end: nothing changes
      {26, S_OK, 26},    // past the end: the writable last segment grows
  };
  for (const Case& k : cases) {
    auto c = build();
    EXPECT_EQ(c->SetSize(Uli(k.size)), k.expected) << k.size;
    EXPECT_EQ(SizeOf(c.Get()), k.resulting) << k.size;
    // Only the original 20 bytes are compared. For the size 26 the content of the 6 added bytes is
    // left unchecked.
    const auto expected = Pattern(std::min<std::uint64_t>(k.resulting, 20));
    EXPECT_EQ(ReadAt(c.Get(), 0, 20), expected) << k.size;
  }
  // A read-only last segment cannot grow.
  auto c = NewChained();
  ASSERT_EQ(c->Append(kChainedSegmentReadOnly, MemStream(Pattern(10)).Get()), S_OK);
  EXPECT_EQ(c->SetSize(Uli(11)), E_FAIL);
  // The failed call has left the size as it was.
  EXPECT_EQ(SizeOf(c.Get()), 10u);
}

TEST(ChainedStreamTest, SplitAt) {
  CapturedReports reports;
  {
    auto c = NewChained();
    ASSERT_EQ(c->Append(0, MemStream(Pattern(10)).Get()), S_OK);
    IStream* rest = nullptr;
    // The cut lies inside the only segment: the chain keeps offsets 0 to 5, and the 4 bytes from
    // offset 6 are handed out.
    ASSERT_EQ(c->SplitAt(6, &rest), S_OK);
    ASSERT_NE(rest, nullptr);
    auto tail = ComPtr<IStream>::Attach(rest);
    EXPECT_EQ(ReadAt(tail.Get(), 0, 10), Pattern(4, 6));
    EXPECT_EQ(SizeOf(c.Get()), 6u);
    EXPECT_EQ(ReadAt(c.Get(), 0, 10), Pattern(6));
    // The head is a window now: it takes no writes.
    SeekTo(c.Get(), 2, STREAM_SEEK_SET);
    ULONG n = 0;
    EXPECT_EQ(c->Write("x", 1, &n), STG_E_WRITEFAULT);

    // At the end there is nothing to hand out.
    rest = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(c->SplitAt(6, &rest), S_OK);
    EXPECT_EQ(rest, nullptr);
    EXPECT_EQ(reports.Assertions(), 0);
  }
  {
    // A cut before the last segment hands out everything after it as a chained stream.
    auto c = NewChained();
    ASSERT_EQ(c->Append(kChainedSegmentReadOnly, MemStream(Pattern(10)).Get()), S_OK);
    ASSERT_EQ(c->Append(0, MemStream(Pattern(5, 10)).Get()), S_OK);
    IStream* rest = nullptr;
    ASSERT_EQ(c->SplitAt(4, &rest), S_OK);
    auto tail = ComPtr<IStream>::Attach(rest);
    // Of the 15 bytes, 4 stay in front; the rest is 6 bytes of the first segment and 5 of the
    // second.
    EXPECT_EQ(SizeOf(tail.Get()), 11u);
    EXPECT_EQ(ReadAt(tail.Get(), 0, 20), Pattern(11, 4));
    EXPECT_EQ(ReadAt(c.Get(), 0, 20), Pattern(4));
    // This kind of cut succeeds but files an assertion, while the cut in the last segment above
    // filed none.
    EXPECT_GE(reports.Assertions(), 1);
  }
  IStream* rest = nullptr;
  // A chain without segments cannot be split, not even at 0.
  EXPECT_EQ(NewChained()->SplitAt(0, &rest), E_FAIL);
}

// Plays the part of the defragmenter's queue. Each entry holds a reference, which keeps the list
// usable after its last view has gone.
std::vector<ComPtr<DefragListEntry2>> g_queued;
void RecordQueued(DefragListEntry2* entry) { g_queued.emplace_back(entry); }

TEST(ChainedStreamTest, AppendHandsTheListToTheDefragmenterUntilItsLastViewGoes) {
  CapturedReports reports;
  g_queued.clear();
  SetChainedStreamDefragHook(&RecordQueued);
  auto c = NewChained();
  ASSERT_EQ(c->Append(kChainedSegmentReadOnly, MemStream(Pattern(10)).Get()), S_OK);
  ASSERT_EQ(c->Append(kChainedSegmentReadOnly, MemStream(Pattern(5, 10)).Get()), S_OK);
  // The hook applies to every chained stream, so it is removed as soon as both appends are done.
  SetChainedStreamDefragHook(nullptr);
  ASSERT_EQ(g_queued.size(), 2u);
  // Both appends queue the same entry, since it belongs to the list and not to the segment. One of
  // the two references is dropped below.
  EXPECT_EQ(g_queued[0].Get(), g_queued[1].Get());
  auto* entry = static_cast<DefragListEntryPart*>(g_queued[0].Get());
  g_queued.pop_back();

  IStream* raw = nullptr;
  ASSERT_EQ(c->Clone(&raw), S_OK);
  auto view = ComPtr<IStream>::Attach(raw);
  c = nullptr;
  // The clone is still a view of the list, so releasing the original does not finish the entry.
  EXPECT_FALSE(entry->finished.load());
  EXPECT_EQ(ReadAt(view.Get(), 0, 15), Pattern(15));
  view = nullptr;
  EXPECT_TRUE(entry->finished.load());  // the queue's reference keeps the list alive
  void* p = nullptr;
  EXPECT_EQ(entry->QueryInterface(IID_IUnknown, &p), E_NOINTERFACE);
  g_queued.clear();
  EXPECT_EQ(reports.InternalErrors(), 0);
}

// One thread appends chunks while two others read through their own views; every byte read
// must be the byte written at that offset.
TEST(ChainedStreamTest, AnAppenderAndTwoReadersSeeConsistentBytes) {
  auto c = NewChained();
  constexpr int kChunks = 2000;
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> appended{0};

  std::thread appender([&] {
    std::mt19937 rng(1);
    std::uint64_t total = 0;
    for (int i = 0; i < kChunks; ++i) {
      const std::size_t n = 1 + rng() % 5000;
      // Each byte depends only on its offset in the whole stream, so a reader can work out what to
      // expect without knowing where the chunks meet.
      auto chunk = MemStream(Pattern(n, total));
      ASSERT_EQ(c->Append(kChainedSegmentReadOnly, chunk.Get()), S_OK);
      total += n;
      // Stored only after Append has returned, so this number never runs ahead of the stream's
      // size.
      appended.store(total);
    }
    done.store(true);
  });

  std::atomic<int> mismatches{0};
  std::atomic<std::uint64_t> checked{0};
  const auto reader = [&](unsigned seed) {
    IStream* raw = nullptr;
    ASSERT_EQ(c->Clone(&raw), S_OK);
    auto view = ComPtr<IStream>::Attach(raw);
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> buf(8192);
    bool last = false;
    while (!last) {
      // Read before the checks, so that one more full round runs after the last append.
      last = done.load();
      // This must come before the size is asked. In the other order an append in between could
      // make known exceed size and count as a false mismatch.
      const std::uint64_t known = appended.load();
      const std::uint64_t size = SizeOf(view.Get());
      if (size < known) ++mismatches;
      // Nothing has been appended yet, and the remainder below needs a divisor other than zero.
      if (size == 0) continue;
      const std::uint64_t at = rng() % size;
      SeekTo(view.Get(), static_cast<std::int64_t>(at), STREAM_SEEK_SET);
      ULONG got = 0;
      // A read of up to 8192 bytes can cross several chunks, as none is longer than 5000.
      if (view->Read(buf.data(), static_cast<ULONG>(buf.size()), &got) != S_OK) ++mismatches;
      if (std::memcmp(buf.data(), Pattern(got, at).data(), got) != 0) ++mismatches;
      checked += got;
    }
    // A last pass over the whole stream.
    const std::uint64_t size = SizeOf(view.Get());
    SeekTo(view.Get(), 0, STREAM_SEEK_SET);
    std::uint64_t pos = 0;
    for (;;) {
      ULONG got = 0;
      ASSERT_EQ(view->Read(buf.data(), static_cast<ULONG>(buf.size()), &got), S_OK);
      // S_OK with no bytes marks the end of a chain that has segments.
      if (!got) break;
      if (std::memcmp(buf.data(), Pattern(got, pos).data(), got) != 0) ++mismatches;
      pos += got;
    }
    // Appending is over by now, so reading to the end must give exactly the size asked for before.
    EXPECT_EQ(pos, size);
  };
  // Each reader clones its own view, so their seeks do not disturb each other, and different seeds
  // send them to different offsets.
  std::thread r1(reader, 2), r2(reader, 3);
  appender.join();
  r1.join();
  r2.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Guards against a run in which the readers compared no bytes at all.
  EXPECT_GT(checked.load(), 0u);
  EXPECT_EQ(SizeOf(c.Get()), appended.load());
}

}  // namespace
