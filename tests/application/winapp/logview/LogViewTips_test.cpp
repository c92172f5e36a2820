/*
 * Checks the text of the log view's tips against expected strings, without a database or a
 * capture. Plain values go straight into the hex dump and number formatters, while packet and
 * event tips are built from small fakes whose answers a test fixes in their constructors. A packet
 * fake reads its bytes through an atom fake it only points to, so a test builds the atom first and
 * keeps it alive as long as the packet. The resulting text is mostly cut into lines and compared
 * by position, so an added or dropped line shifts the later indexes.
 */
#include "application/winapp/logview/LogViewTips.h"

#include <gtest/gtest.h>

#include <vector>

#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/viewdb/UsbViewRow.h"
#include "host/res/HostModule.h"
#include "platform/ui/resources.h"

namespace {

// Splits at line feeds and drops them. A final line feed adds no empty entry, but empty lines
// inside the text are kept: "a\n\nb\n" gives "a", "", "b", and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // Without a further line feed `end` is npos, and the then huge count is cut by substr to what
    // is left of the text.
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TEST(ViewTips, HexLines) {
  std::vector<BYTE> bytes(300);
  // The cast wraps at 256, so the byte at index 288 is 0x20 again; that is why the last wide line
  // starts with 20.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i);
  const std::vector<std::string> wide = Lines(FormatHexLines(bytes.data(), 300, 2));
  // 300 bytes at 32 a line make nine full lines (288 bytes) and a tenth for the rest.
  ASSERT_EQ(wide.size(), 10u);
  EXPECT_EQ(wide[0],
            "   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F : 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F");
  EXPECT_EQ(wide[9], "   20 21 22 23 24 25 26 27 28 29 2A 2B");  // the last 12 bytes
  const std::vector<std::string> narrow = Lines(FormatHexLines(bytes.data(), 256, 0));
  ASSERT_EQ(narrow.size(), 16u);
  EXPECT_EQ(narrow[15], " F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF");
  // A null pointer with a count still gives one placeholder per byte, so the length stays visible;
  // a count of zero gives no text at all, not even a line feed.
  EXPECT_EQ(FormatHexLines(nullptr, 3, 1), "  ?? ?? ??\n");
  EXPECT_EQ(FormatHexLines(bytes.data(), 0, 4), "");
}

// One record is formatted three times with only its kind changed: the kind picks the label under
// which `first` appears, and for the SOF kind that line is left out although `first` is still 7.
TEST(ViewTips, RowAndPacketNumbers) {
  UsbDB::ViewRowRecord row{};
  row.rowIndex = 12;
  row.itemNumber = 40;
  row.first = 7;
  row.kind = UsbDB::kViewRowTransaction;
  EXPECT_EQ(FormatRowNumbersTip(row), "ViewItem #    : 12\nUsbItem #     : 40\nTransaction # : 7\n");
  row.kind = UsbDB::kViewRowEvent;
  EXPECT_EQ(FormatRowNumbersTip(row), "ViewItem #    : 12\nUsbItem #     : 40\nEvent #       : 7\n");
  row.kind = UsbDB::kViewRowSof;
  EXPECT_EQ(FormatRowNumbersTip(row), "ViewItem #    : 12\nUsbItem #     : 40\n");
  EXPECT_EQ(FormatPacketNumberTip(99), "Packet #      : 99\n");
}

// The raw record of a packet: its bytes from the PID on.
class FakeAtom final : public UsbDB::IUsbAtom {
 public:
  explicit FakeAtom(std::vector<BYTE> payload) : payload_(std::move(payload)) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The fakes live on the test's stack, so the reference counts are constants and nothing is ever
  // deleted through Release.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Unused() override { return S_OK; }
  HRESULT Init(UsbDB::IUsbAtomDataBlock*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT GetRecord(const BYTE** r, ULONG* n) override { return GetPayload(r, n); }
  // Hands out a pointer into the atom's own vector, not a copy; it is valid only while the atom
  // lives.
  HRESULT GetPayload(const BYTE** p, ULONG* n) override {
    *p = payload_.data(), *n = static_cast<ULONG>(payload_.size());
    return S_OK;
  }
  HRESULT GetKind(BYTE*) override { return E_NOTIMPL; }
  HRESULT CreateEvent(ULONG, UsbDB::IUsbEvent**) override { return E_NOTIMPL; }
  HRESULT CreatePacket(ULONG, ULONG, UsbDB::IUsbPacket2**) override { return E_NOTIMPL; }

 private:
  std::vector<BYTE> payload_;
};

// A packet that answers only what a test gives it.
class FakePacket final : public UsbDB::IUsbPacket2 {
 public:
  // The atom is borrowed, not owned. Left null, it makes GetAtom, GetData and GetCrc16 fail, which
  // stands for a packet whose raw bytes cannot be had.
  FakePacket(BYTE pid, BYTE cls, bool addressKnown, FakeAtom* atom = nullptr)
      : pid_(pid), cls_(cls), addressKnown_(addressKnown), atom_(atom) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT InitFromAtom(ULONG, ULONG, UsbDB::IUsbAtom*) override { return E_NOTIMPL; }
  HRESULT Init(ULONG, ULONG, ULONG, UsbDB::IUsbAtomList*) override { return E_NOTIMPL; }
  HRESULT GetAtom(ULONG* first, UsbDB::IUsbAtom** atom) override {
    if (!atom_) return E_FAIL;
    *first = 0, *atom = atom_;
    return S_OK;
  }
  ULONG GetPacketIndex() override { return 0; }
  HRESULT GetClass(BYTE* cls) override { return *cls = cls_, S_OK; }
  HRESULT GetPid(BYTE* pid) override { return *pid = pid_, S_OK; }
  HRESULT GetFrameNumber(WORD*) override { return E_FAIL; }
  HRESULT GetAddressEndpoint(BYTE* a, BYTE* e) override {
    if (!addressKnown_) return E_FAIL;
    *a = 5, *e = 2;
    return S_OK;
  }
  // A data packet's bytes between the PID and the CRC, and its two CRC bytes first byte high, as
  // the packet model gives them.
  HRESULT GetData(const BYTE** data, WORD* count) override {
    const BYTE* raw = nullptr;
    ULONG n = 0;
    // Three bytes are the least a data packet can have, the PID and two CRC bytes, so n - 3 cannot
    // go below zero. Eleven raw bytes give a count of 8; exactly three succeed with a count of 0.
    if (!atom_ || cls_ != UsbDB::PKC_DATA || FAILED(atom_->GetPayload(&raw, &n)) || n < 3) return E_FAIL;
    *data = raw + 1, *count = static_cast<WORD>(n - 3);
    return S_OK;
  }
  HRESULT HasError() override { return S_OK; }
  HRESULT CheckCrc() override { return S_OK; }
  HRESULT GetCrc5(WORD* crc) override { return *crc = 0x1F, S_OK; }
  // Joins the last two bytes in wire order: 63 27 comes out as 0x6327. The tip is expected to show
  // 0x2763, so the swap has to happen in the formatter, not here.
  HRESULT GetCrc16(WORD* crc) override {
    const BYTE* raw = nullptr;
    ULONG n = 0;
    if (!atom_ || cls_ != UsbDB::PKC_DATA || FAILED(atom_->GetPayload(&raw, &n)) || n < 3) return E_FAIL;
    *crc = static_cast<WORD>(raw[n - 2] << 8 | raw[n - 1]);
    return S_OK;
  }
  HRESULT GetSplitFields(WORD*, BYTE*, WORD*, BYTE*, BYTE*, BYTE*) override { return E_FAIL; }
  // Each output may be null and is then skipped; the atom indexes say that there is none.
  HRESULT GetTimes(ULONG* sa, ULONGLONG* st, ULONG* ea, ULONGLONG* et) override {
    if (sa) *sa = UsbDB::kNoAtomIndex;
    if (ea) *ea = UsbDB::kNoAtomIndex;
    if (st) *st = 0;
    if (et) *et = 0;
    return S_OK;
  }

 private:
  BYTE pid_, cls_;
  bool addressKnown_;
  FakeAtom* atom_;
};

TEST(ViewTips, PacketLinesNeedTheRawBytes) {
  // The tip's labels come from the program's string table, so it is set before anything is
  // formatted.
  pelmor::ui::SetResourceModule(GetHostModule()->resources);
  // Without raw bytes a token shows only its type and PID lines.
  FakePacket token(0x69, UsbDB::PKC_TOKEN, false);
  const std::vector<std::string> lines = Lines(FormatPacketTip(&token, kImagePacketFields, 0));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find(" I N "), std::string::npos);  // the PID label
  EXPECT_NE(lines[2].find("0x69"), std::string::npos);

  // With its three bytes the token's fields follow; fields that cannot be read show "??".
  FakeAtom raw({0x69, 0x85, 0xF8});
  FakePacket unknown(0x69, UsbDB::PKC_TOKEN, false, &raw);
  const std::vector<std::string> full = Lines(FormatPacketTip(&unknown, kImagePacketFields, 0));
  ASSERT_EQ(full.size(), 5u);
  EXPECT_EQ(full[3], "ADDR = ?? / ENDP = ??");
  EXPECT_EQ(full[4], "CRC5 = 0x1F (OK)");
  FakePacket known(0x69, UsbDB::PKC_TOKEN, true, &raw);
  EXPECT_EQ(Lines(FormatPacketTip(&known, kImagePacketFields, 0))[3], "ADDR = 5 / ENDP = 2");

  // A data packet of two raw bytes: type and PID only.
  FakeAtom shortData({0xC3, 0x00});
  FakePacket data(0xC3, UsbDB::PKC_DATA, false, &shortData);
  // Two bytes are below the three that GetData and GetCrc16 need, so both fail and no count or CRC
  // line follows.
  EXPECT_EQ(Lines(FormatPacketTip(&data, kImagePacketFields, 0)).size(), 3u);
}

// The CRC16 line gives the value as the bus defines it: its low byte is sent first (the CRC of
// 22 4B 00 07 05 81 03 07 is 0x2763, on the wire 63 27; of a GET_DESCRIPTOR request 0x94DD, on
// the wire DD 94), and of no data it is 0x0000.
TEST(ViewTips, DataPacketCrc16IsSentLowByteFirst) {
  pelmor::ui::SetResourceModule(GetHostModule()->resources);
  struct Case {
    // The raw packet as sent: PID first, then the data, then the two CRC bytes.
    std::vector<BYTE> wire;
    const char* count;
    const char* crc;
  } cases[] = {
      {{0xC3, 0x22, 0x4B, 0x00, 0x07, 0x05, 0x81, 0x03, 0x07, 0x63, 0x27}, "8", "CRC16 = 0x2763 (OK)"},
      {{0x4B, 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00, 0xDD, 0x94}, "8", "CRC16 = 0x94DD (OK)"},
      {{0xC3, 0x00, 0x00}, "0", "CRC16 = 0x0000 (OK)"},
  };
  for (const Case& c : cases) {
    FakeAtom raw(c.wire);
    FakePacket packet(c.wire[0], UsbDB::PKC_DATA, false, &raw);
    const std::vector<std::string> lines = Lines(FormatPacketTip(&packet, kImagePacketFields, 0));
    // Stops the case before lines[3] is read from a tip that came out too short.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_NE(lines[3].find(c.count), std::string::npos) << lines[3];
    EXPECT_EQ(lines.back(), c.crc);
  }
}

class FakeEvent final : public UsbDB::IUsbEvent {
 public:
  explicit FakeEvent(WORD code) : code_(code) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Init(ULONG, const BYTE*, ULONG) override { return E_NOTIMPL; }
  HRESULT GetCode(WORD* code) override { return *code = code_, S_OK; }
  HRESULT GetAtomIndex(ULONG* index) override { return *index = 0, S_OK; }
  // No event value can be read, so the tip has only the code to go by.
  HRESULT GetValue(WORD, void*, ULONG) override { return E_FAIL; }

 private:
  WORD code_;
};

TEST(ViewTips, EventsAndTrailingLineFeeds) {
  pelmor::ui::SetResourceModule(GetHostModule()->resources);
  FakeEvent next(1);
  // Code 1 gives an empty tip under the same arguments with which code 192 gives a line.
  EXPECT_EQ(FormatEventTip(nullptr, &next, true), "");
  FakeEvent reset(192);
  const std::string text = FormatEventTip(nullptr, &reset, true);
  EXPECT_EQ(Lines(text).size(), 1u);  // no database: no raw bytes
  EXPECT_EQ(text.back(), '\n');
  std::string tip = "a\nb\n\n\n";
  // Takes off the whole run of line feeds at the end, not just one, and leaves those between lines
  // alone.
  TrimTrailingNewlines(&tip);
  EXPECT_EQ(tip, "a\nb");
}

}  // namespace
