/*
 * Checks the byte layout of capture atoms: parsing and encoding their headers, reading event
 * values, and finding an atom that the end of the data cuts off. The header cases fix the rules by
 * hand-written bytes, the round trip then confirms them for every payload length, and the
 * FindCutAtom test walks long runs of such atoms through a stream.
 */
#include "application/winapp/usbdb/records/AtomFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/testutil.h"

using namespace UsbDB;

namespace {
// The flag complete needs header and payload in the buffer, decoded only the header. They differ
// for cut payloads, where parsing answers false but has still stored both lengths.
struct HeaderCase {
  const char* name;
  std::vector<std::uint8_t> bytes;  // the buffer; ParseAtomHeader sees all of it
  bool complete;                    // the answer
  bool decoded;                     // header and atom lengths were stored
  std::uint32_t headerLength;
  std::uint32_t atomLength;
  AtomKind kind;
};

// The total includes the header: Filled({0x85}, 6) is one header byte followed by five payload
// bytes of 0xA5.
std::vector<std::uint8_t> Filled(std::vector<std::uint8_t> head, std::size_t total) {
  head.resize(total, 0xA5);
  return head;
}
}  // namespace

// The top bit of the first byte tells packets from events. The other seven bits are the payload
// length up to 0x6F; from 0x70 on, their low four bits are the high part of a 12-bit length and
// the second byte is the low part. F1 2C thus means 0x12C, or 300 payload bytes, in an atom of
// 302. The long form is accepted for short lengths too, as F0 05 shows.
TEST(AtomFormat, HeaderCases) {
  const std::vector<HeaderCase> cases = {
      {"packet, short form", Filled({0x85}, 6), true, true, 1, 6, kAtomPacket},
      {"packet, short form, longer buffer", Filled({0x85}, 40), true, true, 1, 6, kAtomPacket},
      {"packet, long form 300", Filled({0xF1, 0x2C}, 302), true, true, 2, 302, kAtomPacket},
      {"packet, long form 4095", Filled({0xFF, 0xFF}, 4097), true, true, 2, 4097, kAtomPacket},
      {"packet, longest short form", Filled({0xEF}, 112), true, true, 1, 112, kAtomPacket},
      {"packet, long form of a short length", Filled({0xF0, 0x05}, 7), true, true, 2, 7, kAtomPacket},
      {"event, long form 4095", Filled({0x7F, 0xFF}, 4097), true, true, 2, 4097, kAtomEvent},
      {"event, longest short form", Filled({0x6F}, 112), true, true, 1, 112, kAtomEvent},
      {"event, time", {0x06, 0xD0, 1, 2, 3, 4, 5}, true, true, 1, 7, kAtomEvent},
      {"event, long form 112", Filled({0x70, 0x70}, 114), true, true, 2, 114, kAtomEvent},
      {"empty packet atom", {0x80}, true, true, 1, 1, kAtomEmpty},
      {"empty event atom", {0x00}, true, true, 1, 1, kAtomEmpty},
      {"empty long-form packet atom", {0xF0, 0x00}, true, true, 2, 2, kAtomEmpty},
      {"empty long-form event atom", {0x70, 0x00}, true, true, 2, 2, kAtomEmpty},
      {"empty buffer", {}, false, false, 0, 0, kAtomEmpty},
      {"long form, length byte missing", {0xF3}, false, false, 0, 0, kAtomEmpty},
      {"event long form, length byte missing", {0x7A}, false, false, 0, 0, kAtomEmpty},
      {"short payload cut", Filled({0x85}, 5), false, true, 1, 6, kAtomPacket},
      {"short payload, header only", {0x85}, false, true, 1, 6, kAtomPacket},
      {"long payload cut", Filled({0xF1, 0x2C}, 301), false, true, 2, 302, kAtomPacket},
      {"long payload, header only", {0xF1, 0x2C}, false, true, 2, 302, kAtomPacket},
      {"event payload cut", {0x06, 0xD0, 1, 2}, false, true, 1, 7, kAtomEvent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These filler values must survive when the header is incomplete, so a caller's variables are
    // not touched in that case.
    std::uint32_t atom = 0xDEAD, header = 0xBEEF;
    EXPECT_EQ(ParseAtomHeader(c.bytes.data(), c.bytes.size(), &atom, &header), c.complete);
    if (c.decoded) {
      EXPECT_EQ(header, c.headerLength);
      EXPECT_EQ(atom, c.atomLength);
      EXPECT_EQ(AtomKindOf(c.bytes[0], atom - header), c.kind);
    } else {
      EXPECT_EQ(atom, 0xDEADu);
      EXPECT_EQ(header, 0xBEEFu);
    }
  }
}

TEST(AtomFormat, ReadsNoByteBeyondTheHeaderItNeeds) {
  // The one byte present is the last one of a page; only it may be read.
  std::vector<std::uint8_t> page(4096, 0x00);
  page.back() = 0x85;
  std::uint32_t atom = 0, header = 0;
  EXPECT_FALSE(ParseAtomHeader(&page.back(), 1, &atom, &header));
  EXPECT_EQ(atom, 6u);
  // 0xF3 announces a second length byte that lies beyond the size given, so nothing is stored,
  // whereas 0x85 alone already tells that the atom has six bytes.
  page.back() = 0xF3;
  atom = header = 0;
  EXPECT_FALSE(ParseAtomHeader(&page.back(), 1, &atom, &header));
  EXPECT_EQ(atom, 0u);
}

TEST(AtomFormat, EncodingRoundTripsEveryLength) {
  for (bool packet : {false, true}) {
    for (std::uint32_t n = 0; n <= kMaxAtomPayload; ++n) {
      // Two bytes beyond the payload make room for the long header. Below 112 one of them stays
      // unused, so the parser is given h + n and not the buffer's size.
      std::vector<std::uint8_t> buf(n + 2, 0x11);
      const std::uint32_t h = EncodeAtomHeader(packet, n, buf.data());
      ASSERT_EQ(h, n < 112 ? 1u : 2u) << n;
      std::uint32_t atom = 0, header = 0;
      ASSERT_TRUE(ParseAtomHeader(buf.data(), h + n, &atom, &header)) << n;
      ASSERT_EQ(header, h);
      ASSERT_EQ(atom, h + n);
      ASSERT_EQ(AtomKindOf(buf[0], n), n == 0 ? kAtomEmpty : (packet ? kAtomPacket : kAtomEvent));
      // One byte less must be refused at every length; for n = 0 that means a size of zero.
      ASSERT_FALSE(ParseAtomHeader(buf.data(), h + n - 1, &atom, &header)) << n;
    }
  }
}

// Byte order depends on the event: 40-bit times and 16-bit values are stored low byte first, the
// time base high byte first, so 01 02 03 04 there is 0x01020304.
TEST(AtomFormat, EventValueLayouts) {
  struct ValueCase {
    std::uint8_t code;
    std::vector<std::uint8_t> value;
    std::uint64_t expected;
  };
  const std::vector<ValueCase> cases = {
      {kEventStartTime, {0x01, 0x02, 0x03, 0x04, 0x05}, 0x0504030201ull},
      {kEventEndTime, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFFFull},
      {kEventEndTime, {0x00, 0x00, 0x00, 0x00, 0x80}, 0x8000000000ull},
      {kEventTimeBase, {0x01, 0x02, 0x03, 0x04}, 0x01020304ull},
      {kEventTimeBase, {0xFF, 0x00, 0x00, 0x01}, 0xFF000001ull},
      {kEventBusReset, {0x34, 0x12}, 0x1234},
      {kEventTrigger, {0xCD, 0xAB}, 0xABCD},
      {kEventExternalTrigger, {0x01, 0x00}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.code));
    EXPECT_EQ(EventValueSize(c.code), c.value.size());
    std::uint64_t got = 0;
    if (c.code == kEventStartTime || c.code == kEventEndTime) {
      ASSERT_TRUE(ReadEventTime40(c.value.data(), c.value.size(), &got));
      EXPECT_FALSE(ReadEventTime40(c.value.data(), c.value.size() - 1, &got));
    } else if (c.code == kEventTimeBase) {
      std::uint32_t v = 0;
      ASSERT_TRUE(ReadEventU32BigEndian(c.value.data(), c.value.size(), &v));
      EXPECT_FALSE(ReadEventU32BigEndian(c.value.data(), c.value.size() - 1, &v));
      got = v;
    } else {
      std::uint16_t v = 0;
      ASSERT_TRUE(ReadEventU16(c.value.data(), c.value.size(), &v));
      EXPECT_FALSE(ReadEventU16(c.value.data(), c.value.size() - 1, &v));
      got = v;
    }
    EXPECT_EQ(got, c.expected);
  }
  const std::uint8_t sample[] = {0xFF, 0x03, 0x00, 0x02};
  std::uint16_t volts = 0, amps = 0;
  ASSERT_TRUE(ReadVbusSample(sample, 4, &volts, &amps));
  EXPECT_EQ(volts, 0x3FF);
  EXPECT_EQ(amps, 0x200);
  EXPECT_FALSE(ReadVbusSample(sample, 3, &volts, &amps));
  EXPECT_EQ(EventValueSize(kEventVbus), 5u);
  EXPECT_EQ(EventValueSize(kEventVbusSample), 4u);
  // A size of 0 does not mean that the code is unknown: 0xC6 has no value here, yet the next test
  // counts it as known.
  for (std::uint8_t none : {0x01, 0xC1, 0xC2, 0xC3, 0xC4, 0xC6, 0xF0, 0xF1, 0xF2, 0x42})
    EXPECT_EQ(EventValueSize(none), 0u) << int(none);
}

TEST(AtomFormat, KnownCaptureEventCodes) {
  int known = 0;
  for (int c = 0; c < 256; ++c) known += IsKnownCaptureEventCode(static_cast<std::uint8_t>(c));
  // The count runs over all 256 codes, so adding or removing a known code changes it even when the
  // code is in neither list below.
  EXPECT_EQ(known, 12);
  for (std::uint8_t c : {0xC0, 0xC6, 0xC9, 0xD0, 0xD1, 0xD8, 0xD9}) EXPECT_TRUE(IsKnownCaptureEventCode(c));
  for (std::uint8_t c : {0x01, 0xC7, 0xC8, 0xE0, 0xF0}) EXPECT_FALSE(IsKnownCaptureEventCode(c));
}

// Where the last atom begins when the data end inside it: whole atoms (one- and two-byte
// headers), a record cut after its header, a two-byte header cut after its first byte, a cut
// atom behind more than one read block, and a walk from a later atom start.
TEST(FindCutAtom, WalksToTheEnd) {
  std::vector<std::uint8_t> whole;
  std::vector<std::size_t> starts;
  // Each round of three atoms is one of 274 bytes and two of 4. The start is noted before the atom
  // is appended, so starts holds only true atom boundaries.
  for (int i = 0; whole.size() < 200000; ++i) {
    starts.push_back(whole.size());
    if (i % 3 == 0) {
      whole.insert(whole.end(), {0xF1, 0x10});  // two-byte header, 0x110 payload bytes
      whole.insert(whole.end(), 0x110, 0x55);
    } else {
      whole.insert(whole.end(), {0x83, 0xC3, 0x00, 0x00});  // a packet of three bytes
    }
  }
  const auto find = [](const std::vector<std::uint8_t>& bytes, std::uint64_t from) {
    ComPtr<IStream> s = testutil::MemoryStreamOn(bytes.data(), bytes.size());
    return FindCutAtom(s.Get(), from, bytes.size());
  };
  EXPECT_EQ(find(whole, 0), kNoCutAtom);
  EXPECT_EQ(find(std::vector<std::uint8_t>{}, 0), kNoCutAtom);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> tail;
  } cases[] = {{"packet cut after its header", {0x83, 0xC3}},
               {"long record cut inside", {0xF1, 0x10, 1, 2, 3}},
               {"two-byte header cut", {0xF1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> cut = whole;
    cut.insert(cut.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(find(cut, 0), whole.size());
    // A walk may begin at any atom start but not inside an atom, where payload would be taken for
    // a header. That is why the offset comes from starts.
    EXPECT_EQ(find(cut, starts[starts.size() / 2]), whole.size());
    EXPECT_EQ(find(cut, whole.size()), whole.size());
  }
}
