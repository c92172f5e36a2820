// Record sequences in, atom bytes out: the translation rules, packet gathering across read
// portions, atom header forms and the output blocks.
#include <gtest/gtest.h>

#include "tests/plugins/fileconv/FileconvTestSupport.h"

namespace fileconv_test {
namespace {

using pelmor::fileconv::ConverterOptions;

// The mask is applied after the byte time is added, so a carry beyond bit 39 is dropped.
constexpr std::uint64_t kMask40 = 0xFFFFFFFFFFull;

// A packet of `total` bytes (total >= 1): first record, continuations, last record.
std::vector<Rec> PacketRecords(std::uint64_t time, std::uint32_t speed, std::size_t total, Bytes* bytes) {
  // The first record carries one byte, each continuation seven and the last record zero to six.
  // For 112 bytes that is 1 + 15 x 7 + 6.
  std::vector<Rec> recs{First(time, speed, 0x4B)};
  Bytes b{0x4B};
  std::size_t left = total - 1;
  // Each continuation repeats its own value, so a lost or swapped one shows up in the comparison.
  // The value wraps to 0 after 255, which the 4096-byte packets reach.
  std::uint8_t v = 1;
  // Exactly seven remaining bytes still go into a continuation and leave the last record empty, as
  // with 4096 = 1 + 585 x 7 + 0.
  while (left > 6) {
    recs.push_back(ContFill(v));
    b.insert(b.end(), 7, v);
    left -= 7;
    ++v;
  }
  Bytes last(left, 0xEE);
  b.insert(b.end(), last.begin(), last.end());
  // At most six bytes are left after the loop, so the default branch is the six-byte case.
  switch (left) {
    case 0: recs.push_back(Last({})); break;
    case 1: recs.push_back(Last({0xEE})); break;
    case 2: recs.push_back(Last({0xEE, 0xEE})); break;
    case 3: recs.push_back(Last({0xEE, 0xEE, 0xEE})); break;
    case 4: recs.push_back(Last({0xEE, 0xEE, 0xEE, 0xEE})); break;
    case 5: recs.push_back(Last({0xEE, 0xEE, 0xEE, 0xEE, 0xEE})); break;
    default: recs.push_back(Last({0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE})); break;
  }
  if (bytes) *bytes = b;
  return recs;
}

TEST(FileconvConversion, EveryRecordClassGivesItsAtomsInOneBlockThenTheEndEvent) {
  const std::vector<Rec> recs = {
      // packet of 11 bytes at full speed with a carried value and a status
      First(0x1000, 2, 0x69), Cont({0, 1, 2, 3, 4, 5, 6}), Carried(5), Last({0xAA, 0xBB, 0xCC}, 3),
      // bus events by code
      Event(0x2000, 1), Event(0x2010, 2), Event(0x2020, 3), Event(0x2030, 5, 0xABu << 10), Event(0x2040, 7),
      Event(0x2050, 7, (1u << 27) | (6u << 16)), Event(0x2060, 8), Event(0x2070, 9), Event(0x2080, 0xA),
      // one-byte packets
      Single(0x3000, 3, 0xD2, 1), Single(0x3100, 1, 0x5A),
      // classes that are not converted, a marker, and pieces of a packet without its start
      OfClass(0), OfClass(3), OfClass(5), Marker(6), Cont({9, 9, 9, 9, 9, 9, 9}), Last({1}),
  };
  Atoms want;
  // The packet has 1 + 7 + 3 = 11 bytes at 40 ticks each. The carried value stands before the last
  // record in the input, but its atom comes after the packet and its status.
  want.Start(0x1000).End(0x1000 + 11 * 40).Packet({0x69, 0, 1, 2, 3, 4, 5, 6, 0xAA, 0xBB, 0xCC}).Status(3).CarriedValue(5);
  want.Start(0x2000).Ev({0xC0, 0x00, 0x00});
  want.Start(0x2010).Ev({0xC1});
  want.Start(0x2020).Ev({0xC2});
  // The value 0xAB, shifted up by ten bits in the record, comes out in the first of five bytes
  // after the event code.
  want.Start(0x2030).Ev({0xC5, 0xAB, 0x00, 0x00, 0x00, 0x00});
  want.Start(0x2040).Ev({0x00});
  // The same event code 7 gives a carried-value atom here instead of the 0x00 event, because of
  // the extra bits in the record; the value 6 is the one placed at bit 16.
  want.Start(0x2050).CarriedValue(6);
  want.Start(0x2060).Ev({0xC3});
  want.Start(0x2070).Ev({0xC4});
  want.Start(0x2080).NotConverted();
  want.Start(0x3000).End(0x3000 + 320).Packet({0xD2}).Status(1);
  want.Start(0x3100).End(0x3101).Packet({0x5A});
  // Classes 0, 3 and 5 give one atom each, without a start time.
  want.NotConverted().NotConverted().NotConverted();
  want.MarkerAtom();
  // The continuation and the last record have no first record before them; together they count as
  // one broken packet.
  want.Broken();

  const ConversionRun run = ConvertRecords(recs);
  ASSERT_EQ(run.openResult, S_OK);
  ASSERT_TRUE(run.reported);
  ASSERT_EQ(run.blocks.size(), 1u);
  EXPECT_EQ(run.blocks[0], want.bytes());
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_FALSE(run.reports[0].failure);
  EXPECT_EQ(run.reports[0].code, 6);
  EXPECT_EQ(run.reports[0].value, 0);
}

struct SequenceCase {
  std::string name;
  std::vector<Rec> recs;
  Bytes expected;
  // Larger than any sequence below, so a case is read in one portion unless it asks for less.
  std::uint32_t portionRecords = 0x10000;
};

std::vector<SequenceCase> SequenceCases() {
  std::vector<SequenceCase> cases;
  auto add = [&](std::string name, std::vector<Rec> recs, const Atoms& a, std::uint32_t portion = 0x10000) {
    cases.push_back({std::move(name), std::move(recs), a.bytes(), portion});
  };

  add("full-speed packet of 1+7+7+3 bytes ends 18 x 40 ticks after its start",
      {First(100, 2, 0xC3), Cont({1, 2, 3, 4, 5, 6, 7}), Cont({8, 9, 10, 11, 12, 13, 14}), Last({15, 16, 17})},
      Atoms().Start(100).End(100 + 720).Packet(Bytes{0xC3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
  add("low-speed one-byte packet ends 320 ticks after its start", {Single(5000, 3, 0x5A)},
      Atoms().Start(5000).End(5320).Packet({0x5A}));
  add("high-speed packet ends one tick a byte after its start", {First(7, 1, 0x2D), Last({0x00, 0x10})},
      Atoms().Start(7).End(10).Packet({0x2D, 0x00, 0x10}));
  // The packet atom then follows its start time directly, both for a gathered packet and for a
  // one-byte record.
  add("speed codes other than 1-3 give no end time", {First(7, 0, 0x2D), Last({0x00}), Single(9, 5, 0xA5)},
      Atoms().Start(7).Packet({0x2D, 0x00}).Start(9).Packet({0xA5}));
  {
    // The low 40 bits are 0xFFFFFFFFF0. Adding 40 ticks carries past them, so the end time is
    // written as 0x18, which is smaller than the start.
    const std::uint64_t t = 0x3FFFFFFFFF0ull;  // all 42 bits used
    add("42-bit times are written as their low 40 bits, end time included", {Single(t, 2, 0xA5)},
        Atoms().Start(t & kMask40).End((t + 40) & kMask40).Packet({0xA5}));
  }
  add("a continuation after a bus event gives one broken-packet atom", {Event(10, 2), Cont({1, 2, 3, 4, 5, 6, 7})},
      Atoms().Start(10).Ev({0xC1}).Broken());
  {
    std::vector<Rec> recs{Event(10, 3)};
    for (int i = 0; i < 10; ++i) recs.push_back(ContFill(static_cast<std::uint8_t>(i)));
    recs.push_back(Last({1, 2}));
    recs.push_back(Single(20, 2, 0xD2));
    add("ten continuations and a last record in a row give one broken-packet atom", recs,
        Atoms().Start(10).Ev({0xC2}).Broken().Start(20).End(60).Packet({0xD2}));
  }
  // The marker closes the open packet, so the broken-packet atom must be written before the
  // marker's own. The pieces after it no longer belong to any packet and start a second broken
  // run.
  add("a marker inside a packet drops it: broken packet, then the marker",
      {First(1, 2, 0xC3), Cont({1, 2, 3, 4, 5, 6, 7}), Marker(2), Cont({1, 2, 3, 4, 5, 6, 7}), Last({8})},
      Atoms().Broken().MarkerAtom().Broken());
  add("a run of orphan pieces ends at a marker", {Cont({1, 2, 3, 4, 5, 6, 7}), Marker(1), Last({1})},
      Atoms().Broken().MarkerAtom().Broken());
  // The interrupting record has to be handled again as a fresh start once the broken atom is
  // written; if it were swallowed, the second packet would be lost as well.
  add("the next packet's first record interrupts a packet and is converted itself",
      {First(1, 2, 0xE1), Cont({1, 2, 3, 4, 5, 6, 7}), First(2, 2, 0xD2), Last({0x11})},
      Atoms().Broken().Start(2).End(2 + 80).Packet({0xD2, 0x11}));
  // The last record now has no open packet, since the one-byte packet was complete in itself,
  // hence the second broken atom.
  add("a one-byte packet without status inside a packet interrupts it",
      {First(1, 2, 0xE1), Single(3, 2, 0x5A), Last({0x11})},
      Atoms().Broken().Start(3).End(43).Packet({0x5A}).Broken());
  add("a bus event inside a packet interrupts it", {First(1, 2, 0xE1), Event(4, 2), Last({0x11})},
      Atoms().Broken().Start(4).Ev({0xC1}).Broken());
  // Only the first carried value, 5, is kept and the later 2 is dropped. Carried values add no
  // bytes, so the end time counts 1 + 7 + 1 = 9.
  add("the first carried value inside a packet follows the packet's status",
      {First(1, 1, 0xC3), Carried(5), Cont({1, 2, 3, 4, 5, 6, 7}), Carried(2), Last({9}, 4)},
      Atoms().Start(1).End(1 + 9).Packet({0xC3, 1, 2, 3, 4, 5, 6, 7, 9}).Status(4).CarriedValue(5));
  // With four records to a portion, the first one ends after the packet's first continuation, so
  // its two records must be kept or read again with the next portion. The packet itself is four
  // records long and just fits.
  add("a packet split across a read portion is converted whole",
      {Single(1, 2, 0x5A), Single(2, 2, 0xD2), First(3, 2, 0xC3), Cont({1, 2, 3, 4, 5, 6, 7}),
       Cont({8, 9, 10, 11, 12, 13, 14}), Last({15, 16}), Single(4, 2, 0x4B)},
      Atoms().Start(1).End(41).Packet({0x5A}).Start(2).End(42).Packet({0xD2})
          .Start(3).End(3 + 17 * 40).Packet(Bytes{0xC3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})
          .Start(4).End(44).Packet({0x4B}),
      4);
  // Unlike an interrupted packet, one that simply runs out of data leaves no broken-packet atom.
  add("a packet without its last record at the end of the data is dropped",
      {Single(1, 2, 0x5A), First(3, 2, 0xC3), Cont({1, 2, 3, 4, 5, 6, 7})}, Atoms().Start(1).End(41).Packet({0x5A}));
  for (std::size_t size : {111u, 112u}) {
    Bytes b;
    std::vector<Rec> recs = PacketRecords(50, 1, size, &b);
    add(std::to_string(size) + "-byte packet", recs, Atoms().Start(50).End(50 + size).Packet(b));
  }
  {
    Bytes b;
    std::vector<Rec> recs = PacketRecords(50, 2, 4096, &b);
    Bytes cut(b.begin(), b.begin() + 4095);
    // The end time still counts all 4096 bytes, although one of them is not written.
    add("4096-byte packet is cut to 4095 bytes and followed by a broken-packet atom", recs,
        Atoms().Start(50).End(50 + 4096 * 40).Packet(cut).Broken());
    // Longer packets keep only what the 4096-byte packet buffer holds.
    std::vector<Rec> longer = PacketRecords(50, 2, 4096 + 7 * 20 + 3, nullptr);
    // This packet has 4239 bytes, yet its end time is that of 4096: the time follows from the
    // bytes kept in the buffer, not from those received.
    add("a packet longer than 4096 bytes is cut the same way", longer,
        Atoms().Start(50).End(50 + 4096 * 40).Packet(cut).Broken());
  }
  return cases;
}

TEST(FileconvConversion, RecordSequencesGiveTheirAtomBytes) {
  for (const SequenceCase& c : SequenceCases()) {
    SCOPED_TRACE(c.name);
    ConverterOptions options;
    options.portionRecords = c.portionRecords;
    const ConversionRun run = ConvertRecords(c.recs, options);
    ASSERT_EQ(run.openResult, S_OK);
    ASSERT_TRUE(run.reported);
    ASSERT_EQ(run.blocks.size(), c.expected.empty() ? 0u : 1u);
    EXPECT_EQ(run.All(), c.expected);
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_FALSE(run.reports[0].failure);
    EXPECT_EQ(run.reports[0].code, 6);
  }
}

TEST(FileconvConversion, AtomHeaderFormsAtTheShortFormLimit) {
  for (std::size_t size : {111u, 112u, 300u}) {
    SCOPED_TRACE(size);
    // Speed code 0 gives no end-time atom, which puts the packet's header right after the seven
    // bytes of the start time.
    const ConversionRun run = ConvertRecords(PacketRecords(0, 0, size, nullptr));
    const Bytes out = run.All();
    ASSERT_GE(out.size(), 9u);
    // Start-time atom (7 bytes), then the packet atom's header.
    if (size == 111) {
      // The short form is 0x80 plus the length: 111 is 0x6F, giving 0xEF. A length of 112 would
      // give 0xF0, which already begins the long form.
      EXPECT_EQ(out[7], 0xEF);
    }
    if (size == 112) {
      EXPECT_EQ(out[7], 0xF0);
      EXPECT_EQ(out[8], 0x70);
    }
    if (size == 300) {
      // In the long form the low half of the first byte holds the upper length bits and the second
      // byte the rest: 300 is 0x12C, giving F1 2C. Twelve bits reach 4095, which matches the cut
      // made to longer packets.
      EXPECT_EQ(out[7], 0xF1);
      EXPECT_EQ(out[8], 0x2C);
    }
  }
}

// Many atoms of every kind, for the block tests.
std::vector<Rec> MixedRecords(int repeats) {
  std::vector<Rec> recs;
  for (int i = 0; i < repeats; ++i) {
    // Rounds are 1000 ticks apart. The ten-byte packet ends at t + 400, before the one-byte packet
    // at t + 500 and the event at t + 600, so times never run backwards.
    const std::uint64_t t = 1000u * static_cast<unsigned>(i);
    recs.push_back(First(t, 2, 0x69));
    recs.push_back(Cont({1, 2, 3, 4, 5, 6, 7}));
    recs.push_back(Last({8, 9}, i % 8));
    recs.push_back(Single(t + 500, 1, 0xD2));
    recs.push_back(Event(t + 600, 1 + static_cast<unsigned>(i % 9)));
    if (i % 5 == 0) recs.push_back(Marker());
    // No packet is open at this point, so the continuation is an orphan and gives a broken-packet
    // atom.
    if (i % 7 == 0) recs.push_back(ContFill(0x33));
  }
  return recs;
}

TEST(FileconvConversion, SmallBlocksHoldWholeAtomsAndTogetherGiveTheSameStream) {
  const std::vector<Rec> recs = MixedRecords(300);
  // The run with the default block size is the reference that the small blocks must add up to.
  const ConversionRun whole = ConvertRecords(recs);
  ASSERT_EQ(whole.blocks.size(), 1u);

  ConverterOptions small;
  small.blockSize = 64;
  const ConversionRun split = ConvertRecords(recs, small);
  ASSERT_TRUE(split.reported);
  ASSERT_GT(split.blocks.size(), 10u);
  for (const Bytes& b : split.blocks) {
    EXPECT_LE(b.size(), 64u);
    // Each block is parsed on its own, so an atom carried over from one block to the next would
    // fail here even if the joined stream were right.
    EXPECT_TRUE(ParseAtoms(b, nullptr)) << "a block ends inside an atom";
  }
  EXPECT_EQ(split.All(), whole.All());
  ASSERT_EQ(split.reports.size(), 1u);
  EXPECT_FALSE(split.reports[0].failure);
}

TEST(FileconvConversion, DataFailuresReportOnFailureAfterHandingOverWhatWasConverted) {
  struct Case {
    const char* name;
    Bytes file;
    std::uint32_t portion;
    Bytes handedOver;
  };
  // Both files begin with the same good one-byte packet, and its atoms must be delivered although
  // the conversion fails later.
  const Bytes oneByte = Atoms().Start(1).End(41).Packet({0x5A}).bytes();
  Bytes ragged = RecordBytes({Single(1, 2, 0x5A)});
  // The chunk is now 8 + 3 = 11 bytes long: one whole record and a rest that cannot form another.
  ragged.insert(ragged.end(), {1, 2, 3});  // a record cut short
  // This packet takes seven records (one first, five continuations, one last), so it can never lie
  // whole inside a portion of four.
  std::vector<Rec> longPacket{Single(1, 2, 0x5A), First(2, 2, 0xC3)};
  for (int i = 0; i < 5; ++i) longPacket.push_back(ContFill(1));
  longPacket.push_back(Last({1}));
  const Case cases[] = {
      {"chunk length not a multiple of the record size",
       DtBuilder().Signature().Chunk("MDUS", ragged).bytes(), 0x10000, oneByte},
      {"a packet longer than a read portion", DtFileOf(longPacket), 4, oneByte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConverterOptions options;
    options.portionRecords = c.portion;
    const ConversionRun run = ConvertBytes(c.file, options);
    ASSERT_EQ(run.openResult, S_OK);
    ASSERT_TRUE(run.reported);
    EXPECT_EQ(run.All(), c.handedOver);
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_TRUE(run.reports[0].failure);
    EXPECT_EQ(run.reports[0].code, static_cast<int>(0x80000001u));
  }
}

TEST(FileconvConversion, AnEmptyDataChunkEndsWithTheEndEventAndNoBlock) {
  // Even without records the end is reported exactly once, so a caller waiting for it is not left
  // hanging.
  const ConversionRun run = ConvertRecords({});
  ASSERT_TRUE(run.reported);
  EXPECT_TRUE(run.blocks.empty());
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_FALSE(run.reports[0].failure);
}

}  // namespace
}  // namespace fileconv_test
