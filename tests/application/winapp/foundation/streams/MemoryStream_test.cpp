// Memory stream views over a shared, growable body; tagged records.
#include <cstring>

#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/foundation/streams/Tlv.h"
#include "tests/application/winapp/foundation/streams/StreamTestSupport.h"

using namespace streams_test;

namespace {

ComPtr<IMemoryStream> NewStream() {
  IMemoryStream* m = nullptr;
  EXPECT_TRUE(CreateMemoryStream(&m));
  // Attach takes over the reference that the create call returned, without adding another.
  return ComPtr<IMemoryStream>::Attach(m);
}

TEST(MemoryStreamTest, AFreshStreamGrowsOnItsFirstWrite) {
  CapturedReports reports;
  auto s = NewStream();
  STATSTG st;
  // Before the first write or Reserve there is no buffer, and Stat reports that as an error,
  // although seeking to the end already works and gives 0.
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), STG_E_INVALIDHANDLE);
  EXPECT_EQ(SeekTo(s.Get(), 0, STREAM_SEEK_END), 0u);
  const auto data = Pattern(10);
  ULONG n = 0;
  EXPECT_EQ(s->Write(data.data(), 10, &n), S_OK);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(SizeOf(s.Get()), 10u);
  // Asking for 100 bytes gives the 10 that exist, so the content must end exactly where the write
  // did.
  EXPECT_EQ(ReadAt(s.Get(), 0, 100), data);
  EXPECT_EQ(reports.InternalErrors(), 0);
}

TEST(MemoryStreamTest, WritesPastTheCapacityKeepEveryByte) {
  auto s = NewStream();
  ASSERT_EQ(s->Reserve(16), S_OK);
  // Within the capacity, SetSize works; above it, it is refused.
  EXPECT_EQ(s->SetSize(Uli(17)), E_INVALIDARG);
  // SetSize moves the end of the content within the buffer; it does not enlarge the buffer, which
  // is the job of Reserve and Write.
  EXPECT_EQ(s->SetSize(Uli(4)), S_OK);
  EXPECT_EQ(SeekTo(s.Get(), 0, STREAM_SEEK_END), 4u);

  SeekTo(s.Get(), 0, STREAM_SEEK_SET);
  // Twenty bytes from position 0 pass both the content size of 4 and the capacity of 16, so the
  // buffer has to grow during a single write without cutting it at 16.
  const auto data = Pattern(20);
  ULONG n = 0;
  EXPECT_EQ(s->Write(data.data(), 20, &n), S_OK);
  EXPECT_EQ(n, 20u);
  EXPECT_EQ(SeekTo(s.Get(), 0, STREAM_SEEK_CUR), 20u);
  // Many small appends: the content stays whole.
  std::vector<std::uint8_t> all = data;
  // Each write leaves the position at the end, so the appends need no seek. The total is 20 + 1000
  // * 37 = 37,020 bytes, and a growth step that lost content would show in the comparison below.
  for (int i = 0; i < 1000; ++i) {
    const auto more = Pattern(37, all.size());
    ASSERT_EQ(s->Write(more.data(), 37, &n), S_OK);
    ASSERT_EQ(n, 37u);
    all.insert(all.end(), more.begin(), more.end());
  }
  EXPECT_EQ(SizeOf(s.Get()), all.size());
  EXPECT_EQ(ReadAt(s.Get(), 0, static_cast<ULONG>(all.size() + 10)), all);
}

TEST(MemoryStreamTest, ReserveCutsOrCopies) {
  auto s = NewStream();
  ASSERT_EQ(s->Reserve(16), S_OK);
  const auto data = Pattern(12);
  ULONG n = 0;
  ASSERT_EQ(s->Write(data.data(), 12, &n), S_OK);
  // Reserving less than the content cuts it: of the 12 bytes, 8 stay.
  ASSERT_EQ(s->Reserve(8), S_OK);
  EXPECT_EQ(SizeOf(s.Get()), 8u);
  EXPECT_EQ(s->SetSize(Uli(16)), S_OK);  // the capacity stayed at 16
  // The size goes back to 8 before the buffer is enlarged, so bytes 8 to 11 of the old pattern are
  // no longer content and must not turn up in the new buffer.
  EXPECT_EQ(s->SetSize(Uli(8)), S_OK);
  ASSERT_EQ(s->Reserve(32), S_OK);
  EXPECT_EQ(SizeOf(s.Get()), 8u);
  // Raising the size to the full capacity makes the 24 bytes behind the content readable, so that
  // they can be checked.
  EXPECT_EQ(s->SetSize(Uli(32)), S_OK);
  EXPECT_EQ(s->SetSize(Uli(33)), E_INVALIDARG);
  EXPECT_EQ(ReadAt(s.Get(), 0, 8), Pattern(8));
  // The room a larger buffer adds behind the content starts as zeros.
  EXPECT_EQ(ReadAt(s.Get(), 8, 24), std::vector<std::uint8_t>(24, 0));
}

TEST(MemoryStreamTest, ViewsShareTheBodyNotThePosition) {
  auto a = NewStream();
  IStream* raw = nullptr;
  const auto data = Pattern(30);
  ULONG n = 0;
  ASSERT_EQ(a->Write(data.data(), 30, &n), S_OK);
  // A position other than 0 or the end, so that a copied position can be told from a default one.
  SeekTo(a.Get(), 12, STREAM_SEEK_SET);
  ASSERT_EQ(a->Clone(&raw), S_OK);
  auto b = ComPtr<IStream>::Attach(raw);
  EXPECT_EQ(SeekTo(b.Get(), 0, STREAM_SEEK_CUR), 12u);  // Clone copies the position
  SeekTo(b.Get(), 0, STREAM_SEEK_END);
  const auto more = Pattern(5, 30);
  // The append through b puts bytes 30 to 34 into the shared body. View a stays at 12, yet reads 7
  // bytes from 28 on: two old ones and the five new ones.
  ASSERT_EQ(b->Write(more.data(), 5, &n), S_OK);
  EXPECT_EQ(SeekTo(a.Get(), 0, STREAM_SEEK_CUR), 12u);
  EXPECT_EQ(ReadAt(a.Get(), 28, 10), Pattern(7, 28));
}

TEST(MemoryStreamTest, ReadsAndErrors) {
  CapturedReports reports;
  auto s = MemStream(Pattern(10));
  EXPECT_EQ(SizeOf(s.Get()), 10u);
  HRESULT hr = E_FAIL;
  // Reading exactly at the end is no error: S_OK with no bytes.
  EXPECT_TRUE(ReadAt(s.Get(), 10, 4, &hr).empty());
  EXPECT_EQ(hr, S_OK);

  IMemoryStreamBody* rawBody = nullptr;
  ASSERT_TRUE(CreateMemoryStreamBody(&rawBody));
  auto body = ComPtr<IMemoryStreamBody>::Attach(rawBody);
  std::uint8_t buf[4];
  ULONG n = 9;
  // A new body has length 0, so position 1 already lies past its end. The body refuses that with
  // an error, and it does so for writes as well.
  EXPECT_EQ(body->ReadAt(1, buf, 4, &n), STG_E_INVALIDPOINTER);
  // This is 2^32, which would become the valid position 0 if it were cut to 32 bits.
  EXPECT_EQ(body->ReadAt(0x100000000ull, buf, 4, &n), STG_E_INVALIDPOINTER);
  EXPECT_EQ(body->WriteAt(1, buf, 4, &n), STG_E_INVALIDPOINTER);
  void* p = nullptr;
  // The body does not even answer for IUnknown, and the refusal adds no report.
  EXPECT_EQ(body->QueryInterface(IID_IUnknown, &p), E_NOINTERFACE);
  EXPECT_EQ(reports.InternalErrors(), 0);

  EXPECT_EQ(s->Commit(0), E_NOTIMPL);
  EXPECT_EQ(s->QueryInterface(IID_IStorage, &p), E_NOINTERFACE);
  // On the view, Commit and the request for an unknown interface each add one report, unlike the
  // refusals of the body above.
  EXPECT_EQ(reports.InternalErrors(), 2);
  ComPtr<IMemoryStream> typed = s.As<IMemoryStream>();
  EXPECT_TRUE(typed);

  // CopyTo runs from the view's position.
  auto target = NewStream();
  SeekTo(s.Get(), 3, STREAM_SEEK_SET);
  ULARGE_INTEGER r{}, w{};
  EXPECT_EQ(s->CopyTo(target.Get(), Uli(100), &r, &w), S_OK);
  // From position 3 of 10 there are 7 bytes left, so the limit of 100 is not reached and both
  // counts are 7.
  EXPECT_EQ(r.QuadPart, 7u);
  EXPECT_EQ(w.QuadPart, 7u);
  EXPECT_EQ(ReadAt(target.Get(), 0, 10), Pattern(7, 3));
}

TEST(MemoryStreamTest, ViewWithoutBody) {
  IMemoryStream* raw = nullptr;
  // A view may be created with a null body; the calls that need the body are then refused one by
  // one.
  ASSERT_TRUE(CreateMemoryStreamView(&raw, nullptr));
  auto s = ComPtr<IMemoryStream>::Attach(raw);
  std::uint8_t b[2];
  ULONG n = 3;
  EXPECT_EQ(s->Read(b, 2, &n), E_ACCESSDENIED);
  // A refused read must clear the count, so a caller that looks at it alone sees no data.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(s->Write(b, 2, &n), E_ACCESSDENIED);
  EXPECT_EQ(s->Reserve(2), E_ACCESSDENIED);
  STATSTG st;
  EXPECT_EQ(s->Stat(&st, 0), E_ACCESSDENIED);
  // With no body there is no length to move within, so the position stays at 0.
  EXPECT_EQ(SeekTo(s.Get(), 5, STREAM_SEEK_SET), 0u);
}

// ---- tagged records ----

TEST(TlvTest, WritesTheRecordLayout) {
  std::uint8_t buf[16] = {};
  std::uint8_t* end = PutTlvString(buf, "VER", "abc", false);
  ASSERT_EQ(end - buf, 10);
  // The head is three tag bytes and a three-byte length, lowest byte first. The length of 4 counts
  // the closing zero of "abc", giving 6 + 4 = 10 bytes.
  const std::uint8_t expected[10] = {'V', 'E', 'R', 4, 0, 0, 'a', 'b', 'c', 0};
  EXPECT_EQ(0, std::memcmp(buf, expected, 10));

  // Measuring from a null start gives the length and writes nothing.
  std::uint8_t* m = PutTlvString(nullptr, "VER", "abc", true);
  // The pointer serves as a running total and is not written through: 10 for the first record,
  // then 6 + 16 = 22 for the second.
  m = PutTlvRecord(m, "KEY", buf, 16, true);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m), 10u + 22u);

  // Room for the head and one payload byte more than the limit, so even the oversized record would
  // fit and its refusal can come only from the length check.
  std::vector<std::uint8_t> big(kMaxTlvLength + 7);
  const std::vector<std::uint8_t> payload(kMaxTlvLength + 1, 0xAB);
  EXPECT_EQ(PutTlvRecord(big.data(), "BIG", payload.data(), kMaxTlvLength, false) - big.data(), 6 + kMaxTlvLength);
  EXPECT_EQ(big[3], 0xFF);
  EXPECT_EQ(big[5], 0xFF);
  EXPECT_EQ(big[6 + kMaxTlvLength - 1], 0xAB);
  // Cleared so that a head written before the length check would show in byte 0.
  big.assign(big.size(), 0);
  EXPECT_EQ(PutTlvRecord(big.data(), "BIG", payload.data(), kMaxTlvLength + 1, false), nullptr);
  EXPECT_EQ(big[0], 0);  // nothing written
}

TEST(TlvTest, WalksAListAndStopsAtItsEnd) {
  std::vector<std::uint8_t> list(64, 0);
  std::uint8_t* p = PutTlvString(list.data(), "NAM", "x", false);
  // An empty record is valid and consists of its 6 head bytes, so a null data pointer is fine with
  // length 0.
  p = PutTlvRecord(p, "EMP", nullptr, 0, false);
  p = PutTlvRecord(p, "DAT", "\x01\x02\x03", 3, false);
  // The records take 8 + 6 + 9 = 23 bytes and the end byte makes 24. The range must include that
  // byte, because a list without it counts as corrupt.
  const std::uint8_t* end = p + 1;  // the list's end byte (already 0)

  struct Seen {
    std::string tag;
    std::uint32_t length;
  };
  std::vector<Seen> seen;
  const std::uint8_t* at = list.data();
  TlvWalk w;
  for (;;) {
    char tag[4];
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    const std::uint8_t* next = nullptr;
    w = GetTlvRecord(at, end, tag, &data, &length, &next);
    if (w != TlvWalk::kRecord) break;
    // The data pointer refers into the list itself, so it is valid only as long as the list is.
    // The next record starts directly behind the data, without padding.
    EXPECT_EQ(data, at + 6);
    EXPECT_EQ(next, at + 6 + length);
    // The tag comes back with a closing zero, which is why its buffer has four characters.
    seen.push_back({tag, length});
    at = next;
  }
  EXPECT_EQ(w, TlvWalk::kEnd);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].tag, "NAM");
  EXPECT_EQ(seen[0].length, 2u);
  EXPECT_EQ(seen[1].length, 0u);
  EXPECT_EQ(seen[2].tag, "DAT");
}

TEST(TlvTest, ARecordThatDoesNotFitIsCorrupt) {
  // The length bytes 01 02 03 mean 197,121.
  std::vector<std::uint8_t> rec(6 + 197121 + 1, 0);
  rec[0] = 'B';
  rec[1] = 'I';
  rec[2] = 'G';
  // Lowest byte first: 1 + 2 * 256 + 3 * 65,536 = 197,121. Three different bytes make a wrong byte
  // order give another length.
  rec[3] = 1;
  rec[4] = 2;
  rec[5] = 3;
  char tag[4] = "old";
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  const std::uint8_t* next = nullptr;
  EXPECT_EQ(GetTlvRecord(rec.data(), rec.data() + rec.size(), tag, &data, &length, &next), TlvWalk::kRecord);
  EXPECT_EQ(length, 197121u);
  // The first record leaves next on the last byte of the vector, the zero that ends the list.
  EXPECT_EQ(GetTlvRecord(next, rec.data() + rec.size(), tag, &data, &length, &next), TlvWalk::kEnd);

  struct Case {
    std::size_t available;
    TlvWalk expected;
  } cases[] = {
      {6 + 197121, TlvWalk::kRecord},  // fits exactly (the end byte is checked on the next call)
      {6 + 197120, TlvWalk::kCorrupt},  // one byte short
      {5, TlvWalk::kCorrupt},           // cut inside the head
      {0, TlvWalk::kCorrupt},           // no end byte at all
  };
  for (const Case& c : cases) {
    // Known values are put back before each case, because a corrupt record must leave the tag and
    // the data pointer untouched.
    std::strcpy(tag, "old");
    data = nullptr;
    EXPECT_EQ(GetTlvRecord(rec.data(), rec.data() + c.available, tag, &data, &length, &next), c.expected)
        << c.available;
    if (c.expected != TlvWalk::kRecord) {
      EXPECT_STREQ(tag, "old");
      EXPECT_EQ(data, nullptr);
    }
  }
  // One zero byte is a complete, empty list, whereas the case with 0 bytes available above is
  // corrupt.
  const std::uint8_t zero = 0;
  EXPECT_EQ(GetTlvRecord(&zero, &zero + 1, tag, &data, &length, &next), TlvWalk::kEnd);
}

}  // namespace
