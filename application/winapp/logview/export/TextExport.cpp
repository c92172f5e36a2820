#include "application/winapp/logview/export/TextExport.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "application/winapp/foundation/ui/KanaWidth.h"
#include "application/winapp/render/PacketTexts.h"
#include "application/winapp/render/RequestLoader.h"
#include "application/winapp/usbdb/database/ControlTransfer.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "application/winapp/usbdb/transactions/SofBlockCache.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"
#include "platform/com/bstr.h"
#include "platform/win/report.h"

using namespace UsbDB;

namespace logexport {

namespace {

constexpr ULONG kNoTimeLimit = 0xFFFFFFFFu;

// Appends `value` in decimal, right-aligned in `width` characters (what "%*ld" prints).
void AppendDecimal(std::string& out, long long value, int width = 0) {
  char digits[24];
  char* const end = digits + sizeof digits;
  char* p = end;
  unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  if (end - p < width) out.append(static_cast<std::size_t>(width - (end - p)), ' ');
  out.append(p, end);
}

// Appends upper-case hex digits, at least `width` of them with leading zeros (what "%0*X" prints).
void AppendHex(std::string& out, unsigned value, int width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char digits[8];
  char* const end = digits + sizeof digits;
  char* p = end;
  do {
    *--p = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  if (end - p < width) out.append(static_cast<std::size_t>(width - (end - p)), '0');
  out.append(p, end);
}

// "(<n>Bytes)".
std::string ByteCountText(long long n) {
  std::string text = "(";
  AppendDecimal(text, n);
  text += "Bytes)";
  return text;
}

// The letter of a special packet: 'P' PRE, 'S'/'C' split start/complete, '?' a split whose
// fields cannot be told; 0 for another PID, -1 when the packet cannot be read.
int SpecialLetter(IUsbPacket2* packet, BYTE pid) {
  if (pid == 0x3C) return 'P';
  if (pid != 0x78) return 0;
  BYTE sc = 0;
  const HRESULT hr = packet ? packet->GetSplitFields(nullptr, &sc, nullptr, nullptr, nullptr, nullptr) : E_POINTER;
  if (FAILED(hr)) return -1;
  if (hr != S_OK) return '?';
  return sc ? 'C' : 'S';
}

ComPtr<IUsbPacket2> PacketOf(IUsbDataBase* db, const TransactionRecord& t, BYTE part) {
  ComPtr<IUsbPacket2> packet;
  if (db->GetPacket(GetTransactionPacketIndex(t, part), &packet) != S_OK) packet.Reset();
  return packet;
}

// The packets of a transaction's parts, each read from the database once.
class PartPackets {
 public:
  PartPackets(IUsbDataBase* db, const TransactionRecord& t) : db_(db), t_(t) {}
  // The packet of one part bit (null when it cannot be read).
  IUsbPacket2* Of(BYTE part) {
    const int i = std::countr_zero(part);
    if (!read_[i]) {
      read_[i] = true;
      packets_[i] = PacketOf(db_, t_, part);
    }
    return packets_[i].Get();
  }

 private:
  IUsbDataBase* db_;
  const TransactionRecord& t_;
  ComPtr<IUsbPacket2> packets_[8];
  bool read_[8] = {};
};

// Writes the byte as two upper-case hex digits at `out` (what "%02X" prints, without printf).
void AppendHexByte(char* out, BYTE byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out[0] = kDigits[byte >> 4];
  out[1] = kDigits[byte & 0x0F];
}

// The bytes as "%02X " groups, eight a line, from (line 0, column).
void PutHexLines(TextGrid& grid, int column, const BYTE* bytes, std::size_t n) {
  for (std::size_t line = 0; line * 8 < n; ++line) {
    char text[8 * 3];
    std::size_t length = 0;
    for (std::size_t i = line * 8; i < n && i < line * 8 + 8; ++i) {
      AppendHexByte(text + length, bytes[i]);
      text[length + 2] = ' ';
      length += 3;
    }
    grid.Put(static_cast<int>(line), column, std::string_view(text, length));
  }
}

// A CSV field kept as text by spreadsheets: ="text".
void AppendQuoted(std::string& line, std::string_view text) {
  line += "=\"";
  line.append(text);
  line += '"';
}

void AppendQuotedHex(std::string& line, unsigned value, int width) {
  line += "=\"";
  AppendHex(line, value, width);
  line += '"';
}

void AppendQuotedHexRun(std::string& line, const BYTE* bytes, std::size_t n) {
  line += "=\"";
  const std::size_t at = line.size();
  line.resize(at + n * 2);
  for (std::size_t i = 0; i < n; ++i) AppendHexByte(line.data() + at + 2 * i, bytes[i]);
  line += '"';
}

void AppendQuotedTimestamp(std::string& line, std::int64_t time) {
  line += "=\"";
  AppendTimestampDigits(line, time, false);
  line += '"';
}

// The row's time: 1 for none, 0 with it, a failure code.
HRESULT RowTime(IUsbViewItem* row, bool* exact, ULONGLONG* time, ULONG* busTime) {
  BOOL e = FALSE;
  ULONGLONG t = 0;
  ULONG b = 0;
  const HRESULT hr = row->GetTimeStamp(&e, &t, &b);
  if (FAILED(hr)) return hr;
  if (hr != S_OK) return S_FALSE;
  *exact = e != FALSE;
  *time = t;
  *busTime = b;
  return S_OK;
}

// Puts the row's time at the right end of line 0: the capture time when exact, else the bus time.
void PutRowTime(const ExportContext& ctx, bool exact, ULONGLONG time, ULONG busTime, TextGrid& grid) {
  const std::string text = exact ? FormatTimestampNs(static_cast<std::int64_t>(time - ctx.timeOrigin), false)
                                 : FormatMicroframeTimeMs(busTime);
  grid.Put(0, kTimeEnd - static_cast<int>(text.size()), text);
}

bool RenderRowTime(const ExportContext& ctx, IUsbViewItem* row, TextGrid& grid) {
  bool exact = false;
  ULONGLONG time = 0;
  ULONG busTime = 0;
  const HRESULT hr = RowTime(row, &exact, &time, &busTime);
  if (hr == S_FALSE) return true;
  if (FAILED(hr)) return false;
  PutRowTime(ctx, exact, time, busTime, grid);
  return true;
}

// A transaction row's time as the view item gives it (the start time of the first present
// part's packet, an irregular packet's too, else the row's bus time), from the packets this row
// has read already.
void PutTransactionTime(const ExportContext& ctx, const ViewRowRecord& r, const TransactionRecord& t,
                        PartPackets& packets, TextGrid& grid) {
  for (BYTE bit = 0x01; bit != 0; bit = static_cast<BYTE>(bit << 1)) {
    if (!(t.flags & bit)) continue;
    IUsbPacket2* first = packets.Of(bit);
    ULONG startAtom = kNoAtomIndex;
    ULONGLONG start = 0;
    if (first && SUCCEEDED(first->GetTimes(&startAtom, &start, nullptr, nullptr)) && startAtom != kNoAtomIndex) {
      PutRowTime(ctx, true, start, 0, grid);
      return;
    }
    break;
  }
  PutRowTime(ctx, false, 0, r.busTime, grid);
}

// The summary of the request a SETUP transaction starts, from its record and data packet.
std::string RequestSummaryOf(IUsbDataBase* db, ULONG transaction, const TransactionRecord& t, IUsbPacket2* data);

bool RenderTransactionText(const ExportContext& ctx, const ViewRowRecord& r, TextGrid& grid) {
  IUsbDataBase* db = ctx.db;
  ComPtr<IUsbTransaction> transaction;
  TransactionRecord t{};
  if (db->GetTransaction(r.first, &transaction) != S_OK || FAILED(transaction->GetRecord(&t))) return false;
  PartPackets packets(db, t);

  if (t.flags & TRF_PREFIX) {
    IUsbPacket2* split = t.prefixPid == 0x78 ? packets.Of(TRF_PREFIX) : nullptr;
    const int letter = SpecialLetter(split, t.prefixPid);
    if (letter < 0) return false;
    if (letter == 0) PELMOR_REPORT_INTERNAL_ERROR();
    else grid.Put(0, 8, std::string("[") + static_cast<char>(letter) + "]");
  }
  if (t.flags & TRF_TOKEN) {
    const std::string_view name = GetPidName(PKC_TOKEN, t.tokenPid);
    std::string text(name.size() < 5 ? 5 - name.size() : 0, ' ');
    text += name;
    text += ' ';
    AppendDecimal(text, t.address, 3);
    text += '/';
    AppendDecimal(text, t.endpoint, 3);
    grid.Put(0, 12, text);
  }
  if (t.flags & TRF_DATA_PREFIX) {
    if (t.dataPrefixPid == 0x3C) grid.Put(0, 26, "[P]");
    else PELMOR_REPORT_INTERNAL_ERROR();
  }
  IUsbPacket2* data = nullptr;
  int dataLength = -1;
  if (t.flags & TRF_DATA) {
    data = packets.Of(TRF_DATA);
    BYTE pid = 0;
    if (!data || FAILED(data->GetPid(&pid))) return false;
    grid.Put(0, 30, GetPidName(PKC_DATA, pid));
    const BYTE* bytes = nullptr;
    WORD count = 0;
    if (SUCCEEDED(data->GetData(&bytes, &count)) && (bytes || !count)) {
      dataLength = count;
      PutHexLines(grid, 36, bytes, count);
      grid.Put(0, 60, ByteCountText(count));
    } else {
      grid.Put(0, 36, "??");
      grid.Put(0, 60, "(??Bytes)");
    }
  }
  if (t.flags & TRF_HANDSHAKE_PREFIX) {
    if (t.handshakePrefixPid == 0x3C) grid.Put(0, 72, "[P]");
    else PELMOR_REPORT_INTERNAL_ERROR();
  }
  if (t.flags & TRF_HANDSHAKE) grid.Put(0, 76, GetPidName(PKC_HANDSHAKE, t.handshakePid));
  if (t.flags & TRF_LONE_PREFIX) {
    IUsbPacket2* lone = packets.Of(TRF_LONE_PREFIX);
    BYTE pid = t.prefixPid;
    if (lone) lone->GetPid(&pid);
    const int letter = SpecialLetter(lone, pid);
    if (letter > 0) grid.Put(0, 4, std::string("[") + static_cast<char>(letter) + "]");
    grid.Put(0, 8, "(unexpected SPECIAL packet)");
  }
  if (t.flags & TRF_IRREGULAR) {
    IUsbPacket2* packet = packets.Of(TRF_IRREGULAR);
    if (!packet) return false;
    grid.Put(0, 28, "Unknown");
    ComPtr<IUsbAtom> atom;
    const BYTE* payload = nullptr;
    ULONG length = 0;
    if (SUCCEEDED(packet->GetAtom(nullptr, &atom)) && atom && SUCCEEDED(atom->GetPayload(&payload, &length)) &&
        (payload || !length)) {
      PutHexLines(grid, 36, payload, length);
    } else {
      grid.Put(0, 36, "?? ");
      length = 1;
    }
    grid.Put(0, 60, ByteCountText(static_cast<int>(length)));
  }
  if (t.crcError && (t.flags & TRF_TOKEN)) {
    IUsbPacket2* token = packets.Of(TRF_TOKEN);
    if (token && token->CheckCrc() == S_FALSE) grid.Put(1, 11, "CRC-err");
  }
  if (t.crcError && data && data->CheckCrc() == S_FALSE) {
    const int lines = dataLength < 0 ? 0 : (dataLength + 7) / 8;
    if (lines <= 2) grid.Put(lines, 31, "CRC-err");
    else grid.Put(2, 27, "CRC-err");
  }
  if ((t.flags & TRF_TOKEN) && (t.flags & TRF_DATA) && t.tokenPid == 0x2D) {
    grid.Put(0, 98, RequestSummaryOf(db, r.first, t, data));
  } else if (data) {
    // The bytes as characters, eight a line, each line in "[ ]".
    const BYTE* bytes = nullptr;
    WORD count = 0;
    if (SUCCEEDED(data->GetData(&bytes, &count)) && count && bytes) {
      char text[2 + 8 + 2];
      text[0] = '[';
      text[1] = ' ';
      for (std::size_t line = 0; line * 8 < count; ++line) {
        const std::size_t n = std::min<std::size_t>(8, count - line * 8);
        for (std::size_t i = 0; i < n; ++i) text[2 + i] = AsciiOfDataByte(bytes[line * 8 + i]);
        text[2 + n] = ' ';
        text[3 + n] = ']';
        grid.Put(static_cast<int>(line), 98, std::string_view(text, n + 4));
      }
    }
  }
  if (r.count > 1) {
    std::string text = "x ";
    AppendDecimal(text, static_cast<long>(r.count));
    grid.Put(1, 77, text);
  }
  PutTransactionTime(ctx, r, t, packets, grid);
  return true;
}

}  // namespace

// ---- the grid

TextGrid::TextGrid() : cells_(static_cast<std::size_t>(kLines) * kColumns, ' '), ends_(kLines, 0) {}

void TextGrid::Put(int line, int column, std::string_view text) {
  if (line < 0 || line >= kLines || column >= kColumns) return;
  std::size_t from = 0;
  if (column < 0) {
    from = static_cast<std::size_t>(-column);
    if (from >= text.size()) return;
    column = 0;
  }
  const std::size_t room = static_cast<std::size_t>(kColumns - column);
  const std::size_t n = std::min(text.size() - from, room);
  std::memcpy(cells_.data() + static_cast<std::size_t>(line) * kColumns + column, text.data() + from, n);
  ends_[line] = std::max(ends_[line], column + static_cast<int>(n));
  used_ = std::max(used_, line + 1);
}

void TextGrid::Clear() {
  for (int line = 0; line < used_; ++line) {
    std::memset(cells_.data() + static_cast<std::size_t>(line) * kColumns, ' ', static_cast<std::size_t>(ends_[line]));
    ends_[line] = 0;
  }
  used_ = 0;
}

int TextGrid::LineLength(int line) const {
  const char* p = Line(line);
  int n = ends_[line];
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

std::vector<std::string> TextGrid::Lines() const {
  std::vector<std::string> lines;
  for (int line = 0; line < used_; ++line) {
    const int n = LineLength(line);
    if (n == 0) break;
    lines.emplace_back(Line(line), static_cast<std::size_t>(n));
  }
  return lines;
}

// ---- rows as text

std::string RenderRequestSummary(IUsbDataBase* db, ULONG transaction) {
  TransactionRecord t{};
  if (!db || !ReadTransactionRecord(db, transaction, &t) || !(t.flags & TRF_TOKEN) || !(t.flags & TRF_DATA)) return {};
  ComPtr<IUsbPacket2> data = PacketOf(db, t, TRF_DATA);
  return RequestSummaryOf(db, transaction, t, data.Get());
}

namespace {

std::string RequestSummaryOf(IUsbDataBase* db, ULONG transaction, const TransactionRecord& t, IUsbPacket2* data) {
  const BYTE* bytes = nullptr;
  WORD count = 0;
  if (!data || FAILED(data->GetData(&bytes, &count)) || count <= 7) return {};
  ComPtr<IUsbDevice> device;
  if (!FindTransactionDevice(db, transaction, t.address, 0, &device) || !device) return {};
  RequestLoader loader(db, transaction);
  ComPtr<IEnum_DevwalkDataByte> chunks;
  if (!loader.MakeByteChunks(&chunks)) return {};
  ComPtr<ITransactionWalker> walker;
  db->CreateTransactionWalker(transaction, t.address, &walker);
  pelmor::Bstr text;
  if (device->DecodeRequest(chunks.Get(), walker.Get(), &text, nullptr) != S_OK) return {};
  return pelmor::BstrToUtf8(text.Get());
}

}  // namespace

bool RenderRowText(const ExportContext& ctx, IUsbViewItem* row, TextGrid& grid) {
  ViewRowRecord r{};
  if (!row || FAILED(row->GetRecord(&r))) return false;
  switch (r.kind) {
    case kViewRowTransaction:
      return RenderTransactionText(ctx, r, grid);
    case kViewRowSof:
      grid.Put(0, 0, FormatSofRange(r));
      break;
    case kViewRowEvent: {
      ComPtr<IUsbEvent> event;
      if (ctx.db->GetEvent(r.first, &event) != S_OK) return false;
      grid.Put(0, 0, FormatEventText(event.Get()));
      break;
    }
    default:
      PELMOR_REPORT_INTERNAL_ERROR();
      return false;
  }
  return RenderRowTime(ctx, row, grid);
}

std::uint64_t LeastRowTextBytes(const ViewRowRecord& row) {
  constexpr std::uint64_t kShortestSof = sizeof "SOF=XXX" - 1;
  return (row.kind == kViewRowTransaction ? kTimeEnd : kShortestSof) + 2;
}

bool RenderSetupTable(IUsbSetupContentsTree* tree, std::vector<std::string>* lines) {
  ComPtr<IUsbFlatSetupContentsTree> flat;
  if (!tree || FAILED(tree->GetFlat(&flat)) || !flat) return false;
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t w1 = 0, w2 = 0;
  const ULONG count = flat->GetCount();
  for (ULONG i = 0; i < count; ++i) {
    LONG depth = 0;
    pelmor::Bstr name, value;
    if (flat->GetEntry(i, &depth, &name, &value) != S_OK) return false;
    std::string left(static_cast<std::size_t>(std::clamp<LONG>(depth, 0, 64)), ' ');
    left += pelmor::BstrToUtf8(name.Get());
    std::string right = pelmor::BstrToUtf8(value.Get());
    w1 = std::max(w1, DisplayWidth(left));
    w2 = std::max(w2, DisplayWidth(right));
    rows.emplace_back(std::move(left), std::move(right));
  }
  const std::string border = "+" + std::string(w1, '-') + "+" + std::string(w2, '-') + "+";
  lines->clear();
  lines->push_back(">>" + border);
  // Padded to the columns the texts take on screen, so that the bars stand under the border's
  // corners whatever the language.
  for (auto& [left, right] : rows) {
    left.append(w1 - DisplayWidth(left), ' ');
    right.append(w2 - DisplayWidth(right), ' ');
    lines->push_back("  |" + left + "|" + right + "|");
  }
  lines->push_back("  " + border);
  return true;
}

namespace {

// Walks the rows of a set with the progress scheme; `each` answers false on a failure. The rows
// are read from the view a batch at a time (one lock of its list a batch).
template <typename Each>
bool WalkRows(const ExportContext& ctx, const RowRangeSet& rows, bool* cancelled, Each each) {
  constexpr ULONG kBatch = 256;
  ProgressPacer pacer(ctx.progress, CountRows(rows), ctx.clock);
  bool ok = true;
  for (const RowRange& range : rows.Ranges()) {
    if (!range.begin.IsFinite() || !range.end.IsFinite()) continue;
    for (std::uint64_t i = range.begin.value; ok && !pacer.Cancelled() && i <= range.end.value;) {
      IUsbViewItem* read[kBatch] = {};
      ULONG n = static_cast<ULONG>(std::min<std::uint64_t>(kBatch, range.end.value - i + 1));
      if (!ctx.view || FAILED(ctx.view->GetItems(static_cast<ULONG>(i), &n, read, FALSE)) || n == 0) {
        ok = false;
        break;
      }
      ComPtr<IUsbViewItem> batch[kBatch];
      for (ULONG k = 0; k < n; ++k) batch[k] = ComPtr<IUsbViewItem>::Attach(read[k]);
      for (ULONG k = 0; k < n; ++k, ++i) {
        if (!batch[k] || !each(batch[k].Get())) {
          ok = false;
          break;
        }
        if (!pacer.RowDone()) break;
      }
    }
    if (!ok || pacer.Cancelled() || !pacer.RangeDone()) break;
  }
  if (cancelled) *cancelled = pacer.Cancelled();
  return ok;
}

}  // namespace

bool WriteRowsAsText(const ExportContext& ctx, FileWriter& out, const RowRangeSet& rows, int detailStyle,
                     bool* cancelled) {
  ScanDevicesThroughEnd(ctx.db);
  TextGrid grid;
  std::vector<std::string> table;
  bool ok = WalkRows(ctx, rows, cancelled, [&](IUsbViewItem* row) {
    grid.Clear();
    if (!RenderRowText(ctx, row, grid)) return false;
    for (int line = 0; line < TextGrid::kLines; ++line) {
      const int n = grid.LineLength(line);
      if (n == 0) break;
      if (!out.Write(grid.Line(line), static_cast<std::size_t>(n)) || !out.Write("\r\n", 2)) return false;
    }
    ViewRowRecord r{};
    row->GetRecord(&r);
    if (r.kind != kViewRowTransaction) return true;
    bool wanted = false;
    switch (detailStyle) {
      case kDetailAll: wanted = true; break;
      case kDetailOpenWindows: wanted = ctx.hasDetailWindow && ctx.hasDetailWindow(r.itemNumber); break;
      case kDetailNone: break;
      default: PELMOR_REPORT_INTERNAL_ERROR(); break;
    }
    if (!wanted) return true;
    ComPtr<IUsbSetupContentsTree> tree;
    int result = BuildSetupContentsTree(ctx.db, r.first, kNoTimeLimit, &tree);
    if (result == kDecodeFailed) result = 0;
    if (result <= 0 || !tree) return true;
    if (!RenderSetupTable(tree.Get(), &table)) return false;
    for (const std::string& line : table)
      if (!out.Write(line.data(), line.size()) || !out.Write("\r\n", 2)) return false;
    return true;
  });
  if (!out.Flush()) ok = false;
  return ok;
}

// ---- rows as CSV

void StripBlanks(std::string& text) { std::erase(text, ' '); }

namespace {

// The trigger number of the row's item for the trigger column; kNoTriggerColumn without it.
constexpr long kNoTriggerColumn = -2;
long TriggerColumnOf(const ExportContext& ctx, ULONG item, int style) {
  if (style != kCsvWithTrigger) return kNoTriggerColumn;
  return ctx.triggerOfItem ? ctx.triggerOfItem(item) : -1;
}

void AppendTriggerColumn(long trigger, int commas, std::string& line) {
  if (trigger == kNoTriggerColumn) return;
  line.append(static_cast<std::size_t>(commas), ',');
  if (trigger >= 0) {
    line += "Trigger ";
    AppendDecimal(line, static_cast<unsigned>(trigger + 1));
  }
}

std::string Label(BYTE packetClass, BYTE pid) {
  std::string text = GetPidName(packetClass, pid);
  StripBlanks(text);
  return text;
}

bool SameShape(const TransactionRecord& a, const TransactionRecord& b) {
  if (a.flags != b.flags) return false;
  if ((a.flags & TRF_TOKEN) && (a.tokenPid != b.tokenPid || a.address != b.address || a.endpoint != b.endpoint))
    return false;
  if ((a.flags & TRF_HANDSHAKE) && a.handshakePid != b.handshakePid) return false;
  return true;
}

bool TransactionLine(const ExportContext& ctx, const TransactionRecord& t, const ViewRowRecord& r, long trigger,
                     std::string& line) {
  PartPackets packets(ctx.db, t);
  line = ",,,";
  if (t.flags & (TRF_PREFIX | TRF_LONE_PREFIX)) {
    const BYTE part = (t.flags & TRF_PREFIX) ? TRF_PREFIX : TRF_LONE_PREFIX;
    IUsbPacket2* special = packets.Of(part);
    BYTE pid = t.prefixPid;
    if (special && part == TRF_LONE_PREFIX) special->GetPid(&pid);
    if (pid == 0x3C) {
      line += "P,,";
    } else if (pid == 0x78) {
      const int letter = SpecialLetter(special, pid);
      if (letter < 0) return false;
      WORD crc = 0;
      line += static_cast<char>(letter);
      line += ',';
      if (letter == '?' || FAILED(special->GetCrc5(&crc))) AppendQuoted(line, "??");
      else AppendQuotedHex(line, crc, 2);
      line += ',';
      line += special->CheckCrc() == S_FALSE ? '1' : '0';
    } else {
      PELMOR_REPORT_INTERNAL_ERROR();
      line += ",,";
    }
  } else {
    line += ",,";
  }
  line += ',';
  if (t.flags & TRF_TOKEN) {
    IUsbPacket2* token = packets.Of(TRF_TOKEN);
    BYTE pid = 0;
    WORD crc = 0;
    if (!token || FAILED(token->GetPid(&pid))) return false;
    line += Label(PKC_TOKEN, pid);
    line += ',';
    AppendDecimal(line, t.address);
    line += ',';
    AppendDecimal(line, t.endpoint);
    line += ',';
    if (FAILED(token->GetCrc5(&crc))) return false;
    AppendQuotedHex(line, crc, 2);
    line += ',';
    line += token->CheckCrc() == S_FALSE ? '1' : '0';
  } else {
    line += ",,,,";
  }
  line += ',';
  if (t.flags & TRF_DATA_PREFIX) {
    if (t.dataPrefixPid == 0x3C) line += 'P';
    else PELMOR_REPORT_INTERNAL_ERROR();
  }
  line += ',';
  IUsbPacket2* data = nullptr;
  if (t.flags & TRF_DATA) {
    data = packets.Of(TRF_DATA);
    BYTE pid = 0;
    const BYTE* bytes = nullptr;
    WORD count = 0;
    if (!data || FAILED(data->GetPid(&pid))) return false;
    line += Label(PKC_DATA, pid);
    line += ',';
    if (SUCCEEDED(data->GetData(&bytes, &count)) && (bytes || !count)) AppendQuotedHexRun(line, bytes, count);
    else AppendQuoted(line, "??");
  } else if (t.flags & TRF_IRREGULAR) {
    IUsbPacket2* packet = packets.Of(TRF_IRREGULAR);
    if (!packet) return false;
    ComPtr<IUsbAtom> atom;
    const BYTE* payload = nullptr;
    ULONG length = 0;
    line += "Unknown,";
    if (SUCCEEDED(packet->GetAtom(nullptr, &atom)) && atom && SUCCEEDED(atom->GetPayload(&payload, &length)) &&
        (payload || !length))
      AppendQuotedHexRun(line, payload, length);
    else
      AppendQuoted(line, "??");
  } else {
    line += ',';
  }
  line += ',';
  WORD crc16 = 0;
  if (data && SUCCEEDED(data->GetCrc16(&crc16))) AppendQuotedHex(line, crc16, 4);
  line += ',';
  if (data) line += data->CheckCrc() == S_FALSE ? '1' : '0';
  line += ',';
  if ((t.flags & TRF_HANDSHAKE_PREFIX) && t.handshakePrefixPid == 0x3C) line += 'P';
  line += ',';
  if (t.flags & TRF_HANDSHAKE) line += Label(PKC_HANDSHAKE, t.handshakePid);
  line += ',';
  // Time: the start time of the first present part's packet, else the row's bus time.
  bool timed = false;
  for (BYTE bit = 0x01; bit; bit = static_cast<BYTE>(bit << 1)) {
    if (!(t.flags & bit)) continue;
    IUsbPacket2* first = packets.Of(bit);
    ULONG startAtom = kNoAtomIndex;
    ULONGLONG start = 0;
    if (!first || FAILED(first->GetTimes(&startAtom, &start, nullptr, nullptr))) return false;
    if (startAtom != kNoAtomIndex) {
      AppendQuotedTimestamp(line, static_cast<std::int64_t>(start - ctx.timeOrigin));
      timed = true;
    }
    break;
  }
  if (!timed) AppendQuoted(line, FormatMicroframeTime(r.busTime));
  AppendTriggerColumn(trigger, 1, line);
  return true;
}

bool WriteTransactionCsv(const ExportContext& ctx, const ViewRowRecord& r, int style, TextOutX& out) {
  IUsbDataBase* db = ctx.db;
  TransactionRecord first{};
  if (!ReadTransactionRecord(db, r.first, &first)) return false;
  ULONG total = 0;
  db->GetTransactionCount(&total);
  ULONG index = r.first;
  std::string line;
  const long trigger = TriggerColumnOf(ctx, r.itemNumber, style);
  const ULONG repeats = r.count ? r.count : 1;
  for (ULONG n = 0; n < repeats; ++n) {
    TransactionRecord t{};
    bool found = false;
    for (; index < total; ++index) {
      if (index == r.first) t = first;  // read above
      else if (!ReadTransactionRecord(db, index, &t)) return false;
      if (SameShape(first, t)) {
        found = true;
        break;
      }
    }
    if (!found) break;
    if (!TransactionLine(ctx, t, r, trigger, line) || !out.Output(line.data(), line.size())) return false;
    ++index;
  }
  return true;
}

bool WriteSofRunCsv(const ExportContext& ctx, IUsbViewItem* row, const ViewRowRecord& r, int style, TextOutX& out) {
  IUsbDataBase* db = ctx.db;
  ComPtr<IUsbItem> item;
  ULONG sofIndex = 0;
  if (db->GetItem(r.itemNumber, &item) != S_OK || FAILED(item->GetSofIndex(&sofIndex))) return false;
  bool exact = false;
  ULONGLONG rowTime = 0;
  ULONG busTime = 0;
  const HRESULT timeResult = RowTime(row, &exact, &rowTime, &busTime);
  if (FAILED(timeResult)) return false;
  ULONG packetCount = 0;
  db->GetPacketCount(&packetCount);
  std::uint32_t written = 0;
  bool highSpeed = false;
  int microframe = 0;
  const long trigger = TriggerColumnOf(ctx, r.itemNumber, style);
  std::string line;
  for (bool firstEntry = true; written < r.sofCount; firstEntry = false, ++sofIndex) {
    SofFrameRecord entry{};
    if (db->GetSofRecord(sofIndex, &entry) != S_OK) return false;
    if (firstEntry) {
      highSpeed = entry.highSpeed != 0;
      microframe = entry.microframe & 7;
    }
    if (entry.count == 0) return false;
    std::uint32_t inEntry = 0;
    for (ULONG p = entry.firstPacket; inEntry < entry.count && written < r.sofCount; ++p) {
      if (p >= packetCount) return false;
      ComPtr<IUsbPacket2> packet;
      BYTE pid = 0;
      if (db->GetPacket(p, &packet) != S_OK || FAILED(packet->GetPid(&pid))) return false;
      if (pid != 0xA5) continue;
      WORD frame = 0, crc = 0;
      const bool haveFrame = SUCCEEDED(packet->GetFrameNumber(&frame));
      if (!haveFrame) {
        line = "SOF=???";
      } else {
        line = "SOF=";
        AppendHex(line, frame, 3);
        if (highSpeed) {
          line += '(';
          AppendDecimal(line, microframe + 1);
          line += "/8)";
        }
      }
      line += ',';
      if (SUCCEEDED(packet->GetCrc5(&crc))) AppendQuotedHex(line, crc, 2);
      else AppendQuoted(line, "??");
      line += ',';
      line += packet->CheckCrc() == S_FALSE ? '1' : '0';
      line.append(16, ',');
      if (timeResult == S_OK) {
        ULONG startAtom = kNoAtomIndex;
        ULONGLONG start = 0;
        if (SUCCEEDED(packet->GetTimes(&startAtom, &start, nullptr, nullptr)) && startAtom != kNoAtomIndex)
          AppendQuotedTimestamp(line, static_cast<std::int64_t>(start - ctx.timeOrigin));
        else
          AppendQuoted(line, FormatMicroframeTime(r.busTime));
      }
      AppendTriggerColumn(trigger, 1, line);
      if (!out.Output(line.data(), line.size())) return false;
      ++inEntry;
      ++written;
      if (highSpeed) microframe = (microframe + 1) & 7;
    }
  }
  return true;
}

bool WriteBusEventCsv(const ExportContext& ctx, IUsbViewItem* row, const ViewRowRecord& r, int style, TextOutX& out) {
  ComPtr<IUsbEvent> event;
  if (ctx.db->GetEvent(r.first, &event) != S_OK) return false;
  WORD code = 0;
  event->GetCode(&code);
  if (code == kEventExternalTrigger && style == kCsvPlain) return true;
  std::string line = ",,,,,,";
  AppendQuoted(line, FormatEventText(event.Get()));
  bool exact = false;
  ULONGLONG time = 0;
  ULONG busTime = 0;
  const bool timed = RowTime(row, &exact, &time, &busTime) == S_OK && exact;
  if (timed) {
    line.append(12, ',');
    AppendQuotedTimestamp(line, static_cast<std::int64_t>(time - ctx.timeOrigin));
  }
  AppendTriggerColumn(TriggerColumnOf(ctx, r.itemNumber, style), timed ? 1 : 13, line);
  return out.Output(line.data(), line.size());
}

}  // namespace

bool WriteRowCsv(const ExportContext& ctx, IUsbViewItem* row, int csvStyle, TextOutX& out) {
  ViewRowRecord r{};
  if (!row || FAILED(row->GetRecord(&r))) return false;
  switch (r.kind) {
    case kViewRowTransaction: return WriteTransactionCsv(ctx, r, csvStyle, out);
    case kViewRowSof: return WriteSofRunCsv(ctx, row, r, csvStyle, out);
    case kViewRowEvent: return WriteBusEventCsv(ctx, row, r, csvStyle, out);
    default: PELMOR_REPORT_INTERNAL_ERROR(); return false;
  }
}

bool WriteRowsAsCsv(const ExportContext& ctx, TextOutX& out, const RowRangeSet& rows, int csvStyle, bool* cancelled) {
  ScanDevicesThroughEnd(ctx.db);
  return WalkRows(ctx, rows, cancelled, [&](IUsbViewItem* row) { return WriteRowCsv(ctx, row, csvStyle, out); });
}

}  // namespace logexport
