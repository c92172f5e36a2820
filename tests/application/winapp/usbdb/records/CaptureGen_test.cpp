/*
 * Checks the generator that makes test captures, so that other tests can build on its bytes. CRCs
 * are verified by an independent bitwise register, and the recorded offsets, lengths and kinds are
 * compared with what the real header parser finds in the same bytes.
 */
#include "tests/support/capturegen/CaptureGen.h"

#include <gtest/gtest.h>

#include "application/winapp/usbdb/records/AtomFormat.h"

using namespace capturegen;

namespace {
// The receiver's checks: the register over data and check bits together leaves the residual.
unsigned Residual(const std::uint8_t* bytes, int n, unsigned start, unsigned poly) {
  // Bits enter lowest first and the register shifts right, so the polynomials passed in are in
  // bit-reversed form.
  unsigned reg = start;
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < 8; ++b) reg = ((reg ^ (bytes[i] >> b)) & 1) ? (reg >> 1) ^ poly : reg >> 1;
  return reg;
}
}  // namespace

TEST(CaptureGen, TokenAndDataChecksMatchKnownPackets) {
  EXPECT_EQ(UsbCrc5(0x000), 0x02);  // SETUP to address 0, endpoint 0: 2D 00 10
  for (unsigned bits : {0x000u, 0x001u, 0x3FFu, 0x715u, 0x7FFu, 0x2A5u}) {
    // The check value sits above the eleven data bits: for 0 it is 2, and 2 << 11 is 0x1000, sent
    // as 00 10.
    const unsigned field = bits | (unsigned(UsbCrc5(static_cast<std::uint16_t>(bits))) << 11);
    const std::uint8_t token[2] = {static_cast<std::uint8_t>(field), static_cast<std::uint8_t>(field >> 8)};
    EXPECT_EQ(Residual(token, 2, 0x1F, 0x14), 0x06u) << bits;
  }
  std::uint8_t data[6] = {0x00, 0x01, 0x02, 0x03};
  const std::uint16_t crc = UsbCrc16({data, 4});
  data[4] = static_cast<std::uint8_t>(crc);
  data[5] = static_cast<std::uint8_t>(crc >> 8);
  EXPECT_EQ(Residual(data, 6, 0xFFFF, 0xA001), 0xB001u);
  CaptureWriter w;
  w.Token(kPidSetup, 0, 0);
  ASSERT_EQ(w.Atoms().size(), 3u);
  // Two time atoms come before the packet atom. Its length of 4 is one header byte plus the three
  // token bytes.
  const auto& a = w.Atoms()[2];
  EXPECT_EQ(a.length, 4u);
  EXPECT_EQ(w.Bytes()[a.offset + 1], 0x2D);
  EXPECT_EQ(w.Bytes()[a.offset + 2], 0x00);
  EXPECT_EQ(w.Bytes()[a.offset + 3], 0x10);
}

TEST(CaptureGen, RecordedAtomsAreWhatTheFormatParses) {
  CaptureWriter w;
  GenerateRandomMix(w, 7, 20000);
  GenerateInNakPolling(w, 100);
  ASSERT_EQ(w.Atoms().size(), 20600u);
  const auto& bytes = w.Bytes();
  std::uint64_t pos = 0;
  int longForms = 0, empties = 0, longest = 0;
  for (const auto& a : w.Atoms()) {
    // Each atom must begin where the previous one ended, so the records leave no gap or overlap.
    ASSERT_EQ(a.offset, pos);
    std::uint32_t len = 0, header = 0;
    ASSERT_TRUE(UsbDB::ParseAtomHeader(bytes.data() + pos, bytes.size() - pos, &len, &header));
    ASSERT_EQ(len, a.length);
    ASSERT_EQ(header, a.headerLength);
    ASSERT_EQ(UsbDB::AtomKindOf(bytes[pos], len - header), a.kind);
    longForms += header == 2;
    empties += a.kind == 0;
    longest = std::max<int>(longest, len - header);
    pos += len;
  }
  EXPECT_EQ(pos, bytes.size());
  EXPECT_GT(longForms, 100);
  EXPECT_GT(empties, 100);
  EXPECT_EQ(longest, 4095);
}
