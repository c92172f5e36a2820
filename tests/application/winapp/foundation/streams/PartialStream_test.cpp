// Read-only windows over a base stream, and head + tail combinations.
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/PartialStream.h"
#include "application/winapp/foundation/streams/StreamClasses.h"
#include "tests/application/winapp/foundation/streams/StreamTestSupport.h"

using namespace streams_test;

namespace {

ComPtr<IPartialStream> Window(IStream* base, std::uint64_t offset, std::uint64_t length) {
  IPartialStream* w = nullptr;
  // Creation fails when the range does not fit the base, so callers of this helper must pass a
  // valid one.
  EXPECT_TRUE(CreatePartialStream(base, offset, length, &w));
  return ComPtr<IPartialStream>::Attach(w);
}

TEST(PartialStreamTest, WindowOverTheMiddleOfABase) {
  auto base = MemStream(Pattern(200));
  auto w = Window(base.Get(), 100, 50);
  EXPECT_EQ(SizeOf(w.Get()), 50u);
  std::vector<std::uint8_t> buf(80);
  ULONG got = 0;
  ASSERT_EQ(w->Read(buf.data(), 80, &got), S_OK);
  // The base has 100 bytes from offset 100 on, so it is the window's length that stops the read at
  // 50.
  EXPECT_EQ(got, 50u);
  buf.resize(got);
  EXPECT_EQ(buf, Pattern(50, 100));
  ASSERT_EQ(w->Read(buf.data(), 10, &got), S_OK);  // at the end: nothing
  EXPECT_EQ(got, 0u);

  // Targets outside the window are pulled to its nearest edge: 50 - 60 and 30 - 40 both give -10
  // and end at 0, while 99 ends at 50. Inside, 50 - 5 = 45 is used as it is.
  struct Case {
    std::int64_t start, move;
    DWORD origin;
    std::uint64_t expected;
  } cases[] = {{0, 10, STREAM_SEEK_END, 50}, {0, -60, STREAM_SEEK_END, 0}, {0, -5, STREAM_SEEK_END, 45},
               {30, -40, STREAM_SEEK_CUR, 0}, {30, 5, STREAM_SEEK_CUR, 35}, {0, 99, STREAM_SEEK_SET, 50}};
  for (const Case& c : cases) {
    SeekTo(w.Get(), c.start, STREAM_SEEK_SET);
    EXPECT_EQ(SeekTo(w.Get(), c.move, c.origin), c.expected) << c.start << " " << c.move;
  }
  ULARGE_INTEGER at{};
  // An unknown origin is an error and is not clamped like a position.
  EXPECT_EQ(w->Seek(Li(0), 7, &at), E_INVALIDARG);
  // The creator's position in the base never moved.
  EXPECT_EQ(SeekTo(base.Get(), 0, STREAM_SEEK_CUR), 0u);
}

TEST(PartialStreamTest, SetWindowBounds) {
  auto base = MemStream(Pattern(200));
  auto w = Window(base.Get(), 0, 10);
  // 150 + 50 = 200 ends exactly at the end of the base and is allowed; one byte more is refused
  // below.
  EXPECT_EQ(w->SetWindow(base.Get(), 150, 50), S_OK);
  EXPECT_EQ(ReadAt(w.Get(), 0, 100), Pattern(50, 150));
  EXPECT_EQ(w->SetWindow(base.Get(), 150, 51), E_INVALIDARG);
  // The offset is checked by itself: 201 lies past the end even for an empty window.
  EXPECT_EQ(w->SetWindow(base.Get(), 201, 0), E_INVALIDARG);
  // 1 + UINT64_MAX wraps round to 0, so a plain sum compared with the base size would accept this
  // range.
  EXPECT_EQ(w->SetWindow(base.Get(), 1, UINT64_MAX), E_INVALIDARG);
  EXPECT_EQ(ReadAt(w.Get(), 0, 100), Pattern(50, 150));  // unchanged by the refused calls
  // An offset equal to the base size is still valid and gives an empty window.
  EXPECT_EQ(w->SetWindow(base.Get(), 200, 0), S_OK);
  EXPECT_EQ(SizeOf(w.Get()), 0u);

  // A null base is accepted as a way to detach the window; reads and Stat answer E_POINTER
  // afterwards.
  EXPECT_EQ(w->SetWindow(nullptr, 0, 0), S_OK);  // unusable from now on
  std::uint8_t b[1];
  ULONG n = 0;
  EXPECT_EQ(w->Read(b, 1, &n), E_POINTER);
  STATSTG st;
  EXPECT_EQ(w->Stat(&st, STATFLAG_NONAME), E_POINTER);

  IPartialStream* out = nullptr;
  // 100 + 101 = 201 exceeds the 200 bytes, so no object is created and the output stays null.
  EXPECT_FALSE(CreatePartialStream(base.Get(), 100, 101, &out));
  EXPECT_EQ(out, nullptr);
}

TEST(PartialStreamTest, OtherUsersOfTheBaseDoNotDisturbTheWindow) {
  auto base = MemStream(Pattern(200));
  auto w = Window(base.Get(), 20, 100);
  std::uint8_t buf[10];
  ULONG got = 0;
  ASSERT_EQ(w->Read(buf, 10, &got), S_OK);
  IStream* rawClone = nullptr;
  ASSERT_EQ(base->Clone(&rawClone), S_OK);
  auto other = ComPtr<IStream>::Attach(rawClone);
  ReadAt(other.Get(), 150, 30);
  // This read goes through the very stream object the window was made from, so the window would
  // continue at the wrong place if it relied on that object's position.
  ReadAt(base.Get(), 3, 30);
  ASSERT_EQ(w->Read(buf, 10, &got), S_OK);
  // The second read continues at window position 10, which is base offset 20 + 10 = 30.
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 10), Pattern(10, 30));

  // A clone of the window keeps the offset, length and position, and moves on its own.
  IStream* rawWindowClone = nullptr;
  ASSERT_EQ(w->Clone(&rawWindowClone), S_OK);
  auto wc = ComPtr<IStream>::Attach(rawWindowClone);
  EXPECT_EQ(SeekTo(wc.Get(), 0, STREAM_SEEK_CUR), 20u);
  EXPECT_EQ(SizeOf(wc.Get()), 100u);
  ASSERT_EQ(wc->Read(buf, 10, &got), S_OK);
  // The clone starts at window position 20, so it reads from base offset 40. The original stays at
  // 20.
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 10), Pattern(10, 40));
  EXPECT_EQ(SeekTo(w.Get(), 0, STREAM_SEEK_CUR), 20u);
}

TEST(PartialStreamTest, IsReadOnly) {
  CapturedReports reports;
  auto base = MemStream(Pattern(20));
  auto w = Window(base.Get(), 5, 10);
  ULONG n = 3;
  EXPECT_EQ(w->Write("x", 1, &n), E_NOTIMPL);
  // The count is cleared although the call is refused, so a caller cannot take the old 3 for
  // written bytes.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(w->SetSize(Uli(2)), E_NOTIMPL);
  EXPECT_EQ(w->Commit(0), E_NOTIMPL);
  EXPECT_EQ(reports.InternalErrors(), 3);
  // The reports are kept in call order, so index 2 belongs to Commit. Its text must name the
  // source file.
  EXPECT_NE(reports.Texts()[2].find("'PartialStream.cpp' line:"), std::string::npos);
  EXPECT_EQ(ReadAt(base.Get(), 0, 20), Pattern(20));

  // CopyTo copies the rest of the window only.
  auto target = MemStream({});
  SeekTo(w.Get(), 4, STREAM_SEEK_SET);
  ULARGE_INTEGER r{}, wr{};
  EXPECT_EQ(w->CopyTo(target.Get(), Uli(1000), &r, &wr), S_OK);
  // The window has 10 - 4 = 6 bytes left, although the base goes on. They begin at base offset 5 +
  // 4 = 9.
  EXPECT_EQ(r.QuadPart, 6u);
  EXPECT_EQ(ReadAt(target.Get(), 0, 100), Pattern(6, 9));

  void* p = nullptr;
  EXPECT_EQ(w->QueryInterface(IID_IStorage, &p), E_NOINTERFACE);
  EXPECT_EQ(w->QueryInterface(IID_ISequentialStream, &p), S_OK);
  // A successful QueryInterface adds a reference, which has to be given back here.
  static_cast<IUnknown*>(p)->Release();
}

// ---- combination ----

struct Combination {
  ComPtr<ICombinationStream> stream;
  // The parts stay reachable so that tests can inspect them, or change them without the
  // combination knowing.
  ComPtr<IStream> head, tail;
};

// A 10-byte head (pattern 0..9) and a 5-byte tail (pattern from 100).
Combination TenAndFive() {
  Combination c;
  ICombinationStream* raw = nullptr;
  EXPECT_TRUE(CreateCombinationStream(&raw));
  c.stream = ComPtr<ICombinationStream>::Attach(raw);
  c.head = MemStream(Pattern(10));
  c.tail = MemStream(Pattern(5, 100));
  // Index 0 is the head and index 1 the tail; this fixes their order in the combined content.
  EXPECT_EQ(c.stream->SetStream(0, c.head.Get()), S_OK);
  EXPECT_EQ(c.stream->SetStream(1, c.tail.Get()), S_OK);
  return c;
}

// The first vector is taken by value, so the caller's data is not changed by the append.
std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CombinationStreamTest, ReadsAcrossTheSeam) {
  auto c = TenAndFive();
  EXPECT_EQ(SizeOf(c.stream.Get()), 15u);
  // Of the 15 bytes requested, 2 come from the head and 5 from the tail in a single call; a read
  // must not stop at the seam.
  EXPECT_EQ(ReadAt(c.stream.Get(), 8, 15), Concat(Pattern(2, 8), Pattern(5, 100)));
  EXPECT_EQ(ReadAt(c.stream.Get(), 0, 15), Concat(Pattern(10), Pattern(5, 100)));
  // Sequential small reads give the same bytes.
  SeekTo(c.stream.Get(), 0, STREAM_SEEK_SET);
  std::vector<std::uint8_t> all;
  // Steps of 3 do not divide the 10-byte head: the fourth read covers positions 9 to 11, one byte
  // of the head and two of the tail. A read of 0 bytes ends the loop.
  for (;;) {
    std::uint8_t b[3];
    ULONG got = 0;
    ASSERT_EQ(c.stream->Read(b, 3, &got), S_OK);
    if (!got) break;
    all.insert(all.end(), b, b + got);
  }
  EXPECT_EQ(all, Concat(Pattern(10), Pattern(5, 100)));
}

TEST(CombinationStreamTest, WritesGoToTheTailOnly) {
  auto c = TenAndFive();
  SeekTo(c.stream.Get(), 3, STREAM_SEEK_SET);
  ULONG n = 9;
  // Position 3 lies in the head, which takes no writes, so the call fails with nothing written.
  EXPECT_EQ(c.stream->Write("abcd", 4, &n), STG_E_WRITEFAULT);
  EXPECT_EQ(n, 0u);
  SeekTo(c.stream.Get(), 15, STREAM_SEEK_SET);
  // Position 15 is offset 5 in the tail. The four bytes extend it from 5 to 9 and the whole from
  // 15 to 19.
  EXPECT_EQ(c.stream->Write("abcd", 4, &n), S_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(SizeOf(c.stream.Get()), 19u);
  EXPECT_EQ(SizeOf(c.tail.Get()), 9u);
  // Position 13 is tail offset 3, so the last two old bytes come before the new ones.
  EXPECT_EQ(ReadAt(c.stream.Get(), 13, 10), Concat(Pattern(2, 103), {'a', 'b', 'c', 'd'}));
  EXPECT_EQ(ReadAt(c.head.Get(), 0, 20), Pattern(10));
}

TEST(CombinationStreamTest, SetSize) {
  {
    auto c = TenAndFive();
    // The head stays whole, so the tail is cut to 12 - 10 = 2 bytes.
    EXPECT_EQ(c.stream->SetSize(Uli(12)), S_OK);
    EXPECT_EQ(SizeOf(c.stream.Get()), 12u);
    EXPECT_EQ(SizeOf(c.tail.Get()), 2u);
    EXPECT_EQ(ReadAt(c.stream.Get(), 0, 20), Concat(Pattern(10), Pattern(2, 100)));
  }
  {
    // A cut inside the head ends the combination there.
    auto c = TenAndFive();
    // The position is put beyond the coming cut, to show that SetSize pulls it back to the new
    // end.
    SeekTo(c.stream.Get(), 14, STREAM_SEEK_SET);
    EXPECT_EQ(c.stream->SetSize(Uli(4)), S_OK);
    EXPECT_EQ(SizeOf(c.stream.Get()), 4u);
    EXPECT_EQ(SeekTo(c.stream.Get(), 0, STREAM_SEEK_CUR), 4u);
    EXPECT_EQ(ReadAt(c.stream.Get(), 0, 20), Pattern(4));
    EXPECT_EQ(SeekTo(c.stream.Get(), 0, STREAM_SEEK_END), 4u);
    // What is written next follows the new end directly.
    ULONG n = 0;
    // The head now counts for 4 bytes, so position 4 belongs to the tail and can be written. A
    // head still counted with 10 would refuse the write.
    EXPECT_EQ(c.stream->Write("xy", 2, &n), S_OK);
    EXPECT_EQ(ReadAt(c.stream.Get(), 0, 20), Concat(Pattern(4), {'x', 'y'}));
  }
}

TEST(CombinationStreamTest, SeeksAndFailures) {
  CapturedReports reports;
  auto c = TenAndFive();
  // Positions are clamped to 0 and 15, as in a window: 15 + 7 gives 15, and 15 - 20 gives 0.
  EXPECT_EQ(SeekTo(c.stream.Get(), 7, STREAM_SEEK_END), 15u);
  EXPECT_EQ(SeekTo(c.stream.Get(), -20, STREAM_SEEK_END), 0u);
  EXPECT_EQ(SeekTo(c.stream.Get(), 40, STREAM_SEEK_SET), 15u);
  ULARGE_INTEGER at{};
  EXPECT_EQ(c.stream->Seek(Li(0), 3, &at), E_INVALIDARG);
  // The parts are numbered 0 and 1, so 2 is refused.
  EXPECT_EQ(c.stream->SetStream(2, c.head.Get()), E_INVALIDARG);
  // Callers may ask for the optional methods: they are refused without a report.
  EXPECT_EQ(c.stream->Commit(0), E_NOTIMPL);
  EXPECT_EQ(c.stream->Revert(), E_NOTIMPL);
  EXPECT_EQ(c.stream->LockRegion(Uli(0), Uli(1), 0), E_NOTIMPL);
  IStream* clone = nullptr;
  EXPECT_EQ(c.stream->Clone(&clone), E_NOTIMPL);
  // The output pointer is null after the refusal, so a caller that releases it behind a null check
  // does no harm.
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(reports.InternalErrors(), 0);

  // A part stream that lost bytes it was counted with makes reads reaching them fail.
  ASSERT_EQ(c.head->SetSize(Uli(6)), S_OK);
  HRESULT hr = S_OK;
  ReadAt(c.stream.Get(), 2, 10, &hr);
  EXPECT_EQ(hr, STG_E_READFAULT);
  // A read that starts at the seam does not touch the damaged head and still works.
  EXPECT_EQ(ReadAt(c.stream.Get(), 10, 10, &hr), Pattern(5, 100));
  EXPECT_EQ(hr, S_OK);
}

TEST(CombinationStreamTest, MadeByClassIdentifier) {
  // The classes have to be registered before the factory can find them by identifier.
  RegisterStreamClasses();
  ICombinationStream* raw = nullptr;
  ASSERT_EQ(CreateComponentInstance(CLSID_CombinationStream, nullptr, 0, ICombinationStream::iid,
                                    reinterpret_cast<void**>(&raw)),
            S_OK);
  auto c = ComPtr<ICombinationStream>::Attach(raw);
  auto head = MemStream(Pattern(3));
  // With an empty tail the end of the combination is the seam itself, and the first write at
  // position 3 lands at tail offset 0.
  auto tail = MemStream({});
  ASSERT_EQ(c->SetStream(0, head.Get()), S_OK);
  ASSERT_EQ(c->SetStream(1, tail.Get()), S_OK);
  SeekTo(c.Get(), 0, STREAM_SEEK_END);
  ULONG n = 0;
  ASSERT_EQ(c->Write("z", 1, &n), S_OK);
  EXPECT_EQ(ReadAt(c.Get(), 0, 10), Concat(Pattern(3), {'z'}));
  void* p = nullptr;
  // The class is known here, so the error concerns the interface, which the combination does not
  // offer.
  EXPECT_EQ(CreateComponentInstance(CLSID_CombinationStream, nullptr, 0, IID_IPersistFile, &p), E_NOINTERFACE);
}

}  // namespace
