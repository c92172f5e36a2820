// Real captures converted end to end: no failure, a stream that parses back into whole atoms,
// packet counts that match the records, and end times that follow from the byte counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/plugins/fileconv/FileconvTestSupport.h"

namespace fileconv_test {
namespace {

struct CaptureFacts {
  const char* file;
  std::uint32_t speedCode;
  bool realTimes;  // timestamps come from a real clock
};

Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::uint64_t Le40(const Bytes& p, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 4; i >= 0; --i) v = v << 8 | p[at + static_cast<std::size_t>(i)];
  return v;
}

TEST(FileconvCaptures, RealCapturesConvertToConsistentAtomStreams) {
  const CaptureFacts captures[] = {
      {"ls-mouse-enumeration.dt", 3, false},
      {"split-enumeration-through-hub.dt", 1, false},
      {"cdc-hid-badge.dt", 2, false},
      {"hs-flash-drive.dt", 1, true},
  };
  const std::string folder = CapturesFolder();
  for (const CaptureFacts& c : captures) {
    SCOPED_TRACE(c.file);
    const std::string path = folder + "/" + c.file;

    // Records by class, read straight from the file (signature 16, "DINF" header 8 + 18, "MDUS" header 8).
    const Bytes file = ReadAll(path);
    ASSERT_GE(file.size(), 50u);
    ASSERT_EQ(std::string(file.begin() + 42, file.begin() + 46), "MDUS");
    std::map<std::uint32_t, std::size_t> classes;
    for (std::size_t i = 50; i + 8 <= file.size(); i += 8) ++classes[file[i + 7] >> 5];
    const std::size_t packetRecords = classes[6] + classes[7];

    const ConversionRun run = ConvertFile(path);
    ASSERT_EQ(run.openResult, S_OK);
    ASSERT_TRUE(run.reported);
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_FALSE(run.reports[0].failure);
    ASSERT_EQ(run.blocks.size(), 1u);

    std::vector<ParsedAtom> atoms;
    ASSERT_TRUE(ParseAtoms(run.All(), &atoms)) << "the stream ends inside an atom";
    std::size_t packets = 0, broken = 0, validPids = 0;
    std::uint64_t lastStart = 0;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      const ParsedAtom& a = atoms[i];
      ASSERT_FALSE(a.payload.empty());
      if (!a.packet) {
        if (a.payload[0] == 0xF1) ++broken;
        continue;
      }
      ++packets;
      const std::uint8_t pid = a.payload[0];
      if ((pid & 0x0F) == (~pid >> 4 & 0x0F)) ++validPids;
      // Start and end time directly before the packet; the end follows from the byte count.
      ASSERT_GE(i, 2u);
      const ParsedAtom& start = atoms[i - 2];
      const ParsedAtom& end = atoms[i - 1];
      ASSERT_TRUE(!start.packet && start.payload.size() == 6 && start.payload[0] == 0xD0);
      ASSERT_TRUE(!end.packet && end.payload.size() == 6 && end.payload[0] == 0xD1);
      const std::uint64_t ticks = c.speedCode == 1 ? 1 : c.speedCode == 2 ? 40 : 320;
      EXPECT_EQ(Le40(end.payload, 1), Le40(start.payload, 1) + a.payload.size() * ticks);
      if (c.realTimes) {
        EXPECT_GE(Le40(start.payload, 1), lastStart) << "packet " << packets;
        lastStart = Le40(start.payload, 1);
      }
    }
    // Every first record gives a packet or a broken-packet atom; one-byte records give packets.
    EXPECT_LE(packets, packetRecords);
    EXPECT_EQ(packets + broken, packetRecords) << "classes 1/2 without a start would add broken atoms";
    EXPECT_GT(packets, packetRecords * 95 / 100);
    EXPECT_GT(validPids, packets * 95 / 100);
    std::printf("%s: %zu records, %zu packets, %zu broken, %zu atoms\n", c.file, (file.size() - 50) / 8, packets,
                broken, atoms.size());
  }
}

}  // namespace
}  // namespace fileconv_test
