// The converter's output read back with the packet database's own atom header decoder.
#include <gtest/gtest.h>

#include <filesystem>

#include "application/winapp/usbdb/records/AtomFormat.h"
#include "tests/plugins/fileconv/FileconvTestSupport.h"

namespace fileconv_test {
namespace {

struct Walk {
  bool whole = true;  // the buffer ends at an atom boundary
  std::size_t atoms = 0, packets = 0, events = 0, empty = 0;
};

Walk WalkWithDatabaseDecoder(const Bytes& b) {
  Walk w;
  std::size_t at = 0;
  while (at < b.size()) {
    std::uint32_t atomLength = 0, headerLength = 0;
    if (!UsbDB::ParseAtomHeader(b.data() + at, b.size() - at, &atomLength, &headerLength)) {
      w.whole = false;
      break;
    }
    switch (UsbDB::AtomKindOf(b[at], atomLength - headerLength)) {
      case UsbDB::kAtomPacket: ++w.packets; break;
      case UsbDB::kAtomEvent: ++w.events; break;
      default: ++w.empty; break;
    }
    ++w.atoms;
    at += atomLength;
  }
  return w;
}

TEST(FileconvRoundTrip, TheDatabaseDecoderReadsEveryBlockAsWholeAtoms) {
  std::vector<Rec> recs;
  for (int i = 0; i < 200; ++i) {
    recs.push_back(First(static_cast<std::uint64_t>(i) * 1000, 1 + i % 3, 0xC3));
    for (int k = 0; k < i % 40; ++k) recs.push_back(ContFill(static_cast<std::uint8_t>(k)));  // up to 274 bytes
    recs.push_back(Last({1, 2, 3}, i % 2 ? 1 : -1));
    recs.push_back(Single(static_cast<std::uint64_t>(i) * 1000 + 900, 1, 0xD2));
    recs.push_back(Event(static_cast<std::uint64_t>(i) * 1000 + 950, 1 + static_cast<unsigned>(i % 10)));
    if (i % 17 == 0) recs.push_back(Marker());
  }
  pelmor::fileconv::ConverterOptions small;
  small.blockSize = 512;
  const ConversionRun run = ConvertRecords(recs, small);
  ASSERT_TRUE(run.reported);
  ASSERT_GT(run.blocks.size(), 5u);
  std::size_t packets = 0, atoms = 0;
  for (const Bytes& block : run.blocks) {
    const Walk w = WalkWithDatabaseDecoder(block);
    EXPECT_TRUE(w.whole);
    EXPECT_EQ(w.empty, 0u);
    packets += w.packets;
    atoms += w.atoms;
  }
  EXPECT_EQ(packets, 400u);  // 200 gathered packets and 200 one-byte packets
  std::vector<ParsedAtom> mine;
  ASSERT_TRUE(ParseAtoms(run.All(), &mine));
  EXPECT_EQ(atoms, mine.size());
}

TEST(FileconvRoundTrip, ARealCaptureReadsBackWithTheDatabaseDecoder) {
  const std::string folder = CapturesFolder();
  const std::string path = folder + "/hs-flash-drive.dt";
  const ConversionRun run = ConvertFile(path);
  ASSERT_TRUE(run.reported);
  const Walk w = WalkWithDatabaseDecoder(run.All());
  EXPECT_TRUE(w.whole);
  EXPECT_EQ(w.empty, 0u);
  EXPECT_EQ(w.packets, 1825u);
  EXPECT_EQ(w.events, 2 * w.packets) << "a start and an end time for each packet";
}

}  // namespace
}  // namespace fileconv_test
