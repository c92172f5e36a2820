#include "application/winapp/logview/export/ClipboardRecords.h"

#include <algorithm>
#include <array>

#include "application/winapp/foundation/ProfilerMark.h"
#include "application/winapp/logview/export/TextExport.h"
#include "application/winapp/usbdb/database/ControlTransfer.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "application/winapp/usbdb/transactions/SofBlockCache.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "platform/win/report.h"

using namespace UsbDB;

namespace logexport {

// ---- frame positions

bool FramePositionTracker::Continues(const ViewRowRecord& row) const {
  if (first_) return false;
  switch (row.kind) {
    case kViewRowTransaction:
    case kViewRowEvent: return row.busTime == a_;
    case kViewRowSof: return row.busTime == b_;
    default: PELMOR_REPORT_INTERNAL_ERROR(); return false;
  }
}

void FramePositionTracker::Advance(const ViewRowRecord& row) {
  switch (row.kind) {
    case kViewRowTransaction:
      a_ = row.busTime;
      b_ = a_ + step_;
      break;
    case kViewRowSof:
      b_ = row.busTime;
      if (row.HighSpeed()) {
        b_ += row.sofCount;
        a_ = b_ - 1;
        step_ = 1;
      } else {
        b_ += std::int64_t(row.sofCount) * 8;
        a_ = b_ - 8;
        step_ = 8;
      }
      break;
    case kViewRowEvent: a_ = b_ = row.busTime; break;
    default: PELMOR_REPORT_INTERNAL_ERROR(); break;
  }
  first_ = false;
}

// ---- the record writer

bool ClipboardRecordWriter::Write(const std::uint8_t* bytes, std::size_t length) {
  if (!out_.Write(bytes, length)) return false;
  total_ += length;
  return true;
}

bool ClipboardRecordWriter::QueuePackets(ULONG first, ULONG count) {
  if (!count) return true;
  if (packetCount_ && first == packetFirst_ + packetCount_) {
    packetCount_ += count;
    return true;
  }
  if (!FlushPackets()) return false;
  packetFirst_ = first;
  packetCount_ = count;
  return true;
}

void ClipboardRecordWriter::AddAtoms(ULONG first, ULONG count) {
  if (atomCount_ && first == atomFirst_ + atomCount_) {
    atomCount_ += count;
    return;
  }
  // Only called with the atom run flushed or continued.
  atomFirst_ = first;
  atomCount_ = count;
}

bool ClipboardRecordWriter::QueueAtoms(ULONG first, ULONG count) {
  if (!FlushPackets()) return false;
  if (!count) return true;
  if (atomCount_ && first != atomFirst_ + atomCount_ && !FlushAtoms()) return false;
  AddAtoms(first, count);
  return true;
}

bool ClipboardRecordWriter::FlushPackets() {
  ULONG first = packetFirst_, left = packetCount_;
  packetCount_ = 0;
  std::array<IUsbPacket2*, kClipboardBatch> batch{};
  while (left) {
    ULONG n = std::min(left, kClipboardBatch);
    if (FAILED(db_->GetPackets(first, &n, batch.data())) || n == 0) {
      PELMOR_REPORT_INTERNAL_ERROR();
      return false;
    }
    bool ok = true;
    for (ULONG i = 0; i < n; ++i) {
      IUsbPacket2* packet = batch[i];
      ULONG atom = 0, start = kNoAtomIndex, end = kNoAtomIndex;
      if (ok && (!packet || FAILED(packet->GetAtom(&atom, nullptr)))) {
        PELMOR_REPORT_INTERNAL_ERROR();
        ok = false;
      }
      if (ok && SUCCEEDED(packet->GetTimes(&start, nullptr, &end, nullptr))) {
        // The time records stand before the packet's own record.
        if (start != kNoAtomIndex) ++atom;
        if (end != kNoAtomIndex) ++atom;
      }
      if (ok) {
        ULONG firstAtom = 0;
        packet->GetAtom(&firstAtom, nullptr);
        if (atomCount_ && firstAtom != atomFirst_ + atomCount_ && !FlushAtoms()) ok = false;
        else AddAtoms(firstAtom, atom - firstAtom + 1);
      }
      if (packet) packet->Release();
      batch[i] = nullptr;
    }
    if (!ok) return false;
    first += n;
    left -= n;
  }
  return true;
}

bool ClipboardRecordWriter::FlushAtoms() {
  ULONG first = atomFirst_, left = atomCount_;
  atomCount_ = 0;
  std::array<IUsbAtom*, kClipboardBatch> batch{};
  while (left) {
    ULONG n = std::min(left, kClipboardBatch);
    if (FAILED(db_->GetAtoms(first, &n, batch.data())) || n == 0) {
      PELMOR_REPORT_INTERNAL_ERROR();
      return false;
    }
    bool ok = true;
    const BYTE* piece = nullptr;
    std::size_t pieceLength = 0;
    for (ULONG i = 0; i < n; ++i) {
      const BYTE* record = nullptr;
      ULONG length = 0;
      if (ok && (!batch[i] || FAILED(batch[i]->GetRecord(&record, &length)) || (!record && length))) {
        PELMOR_REPORT_INTERNAL_ERROR();
        ok = false;
      }
      if (ok) {
        if (piece && piece + pieceLength == record) {
          pieceLength += length;
        } else {
          if (piece && !Write(piece, pieceLength)) ok = false;
          piece = record;
          pieceLength = length;
        }
      }
    }
    // Written before the batch is released: the pieces point into the atoms' blocks.
    if (ok && piece && !Write(piece, pieceLength)) ok = false;
    for (ULONG i = 0; i < n; ++i)
      if (batch[i]) batch[i]->Release(), batch[i] = nullptr;
    if (!ok) return false;
    first += n;
    left -= n;
  }
  return true;
}

bool ClipboardRecordWriter::WriteRaw(const std::uint8_t* bytes, std::size_t length) {
  return FlushPackets() && FlushAtoms() && Write(bytes, length);
}

bool ClipboardRecordWriter::Finish(std::uint64_t* total) {
  const bool ok = FlushPackets() && FlushAtoms() && out_.Flush();
  if (total) *total = total_;
  return ok;
}

// ---- rows

namespace {

bool QueueTransactionRow(IUsbDataBase* db, const ViewRowRecord& r, ClipboardRecordWriter& writer) {
  ProfilerMark(4);
  TransactionRecord t{};
  if (!ReadTransactionRecord(db, r.first, &t)) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }
  ProfilerMark(14);
  if (t.flags & (TRF_IRREGULAR | TRF_LONE_PREFIX)) return writer.QueuePackets(t.firstPacket, 1);
  ULONG count = 0;
  if (t.flags & TRF_TOKEN) count += 1 + ((t.flags & TRF_PREFIX) ? 1 : 0);
  if (t.flags & TRF_DATA) count += 1 + ((t.flags & TRF_DATA_PREFIX) ? 1 : 0);
  if (t.flags & TRF_HANDSHAKE) count += 1 + ((t.flags & TRF_HANDSHAKE_PREFIX) ? 1 : 0);
  // A folded row repeats its first transaction's packets.
  for (ULONG n = 0; n < std::max<ULONG>(r.count, 1); ++n)
    if (!writer.QueuePackets(t.firstPacket, count)) return false;
  return true;
}

bool FirstAtomOf(IUsbDataBase* db, ULONG packetIndex, ULONG* atom, ULONG* end) {
  ComPtr<IUsbPacket2> packet;
  if (db->GetPacket(packetIndex, &packet) != S_OK || FAILED(packet->GetAtom(atom, nullptr))) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }
  ULONG start = kNoAtomIndex, stop = kNoAtomIndex;
  *end = *atom + 1;
  if (SUCCEEDED(packet->GetTimes(&start, nullptr, &stop, nullptr)))
    *end += (start != kNoAtomIndex ? 1 : 0) + (stop != kNoAtomIndex ? 1 : 0);
  return true;
}

bool QueueSofRow(IUsbDataBase* db, const ViewRowRecord& r, ClipboardRecordWriter& writer) {
  ProfilerMark(5);
  ComPtr<IUsbItem> item;
  ULONG sofIndex = 0;
  if (db->GetItem(r.itemNumber, &item) != S_OK || FAILED(item->GetSofIndex(&sofIndex))) return false;
  for (std::uint64_t left = r.sofCount; left > 0; ++sofIndex) {
    SofFrameRecord entry{};
    if (db->GetSofRecord(sofIndex, &entry) != S_OK || entry.count == 0) {
      PELMOR_REPORT_INTERNAL_ERROR();
      return false;
    }
    ULONG firstAtom = 0, lastAtom = 0, end = 0, ignored = 0;
    if (!FirstAtomOf(db, entry.firstPacket, &firstAtom, &ignored) ||
        !FirstAtomOf(db, entry.firstPacket + entry.count - 1, &lastAtom, &end) || end <= firstAtom)
      return false;
    if (!writer.QueueAtoms(firstAtom, end - firstAtom)) return false;
    left -= std::min<std::uint64_t>(left, entry.count);
  }
  return true;
}

bool QueueEventRow(IUsbDataBase* db, const ViewRowRecord& r, ClipboardRecordWriter& writer) {
  ProfilerMark(6);
  ComPtr<IUsbEvent> event;
  ULONG atom = 0;
  if (db->GetEvent(r.first, &event) != S_OK || FAILED(event->GetAtomIndex(&atom))) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }
  if (atom > 0) {
    ComPtr<IUsbAtom> before;
    BYTE kind = 0;
    const BYTE* payload = nullptr;
    ULONG length = 0;
    if (db->GetAtom(atom - 1, &before) == S_OK && SUCCEEDED(before->GetKind(&kind)) && kind == kAtomEvent &&
        SUCCEEDED(before->GetPayload(&payload, &length)) && payload && length > 1 &&
        (payload[0] == kEventStartTime || payload[0] == kEventEndTime))
      return writer.QueueAtoms(atom - 1, 2);
  }
  return writer.QueueAtoms(atom, 1);
}

}  // namespace

bool WriteClipboardRecords(const ExportContext& ctx, std::FILE* file, const RowRangeSet& rows, bool* cancelled,
                           std::uint64_t* leastText) {
  if (cancelled) *cancelled = false;
  if (leastText) *leastText = 0;
  if (!file || !ctx.db || !ctx.view) return false;
  ctx.db->Flush();
  bool ok = true;
  std::uint64_t total = 0;
  ProgressPacer pacer(ctx.progress, CountRows(rows), ctx.clock);
  {
    FileWriter out(file, kClipboardBufferSize);
    const std::uint8_t zero[4] = {};
    ok = out.Write(zero, 4) && out.Flush();
    ClipboardRecordWriter writer(ctx.db, out);
    FramePositionTracker tracker;
    // The walk is timed by sections for the section profiler's report.
    ProfilerBegin(0);
    for (const RowRange& range : rows.Ranges()) {
      if (!ok || !range.begin.IsFinite() || !range.end.IsFinite()) continue;
      for (std::uint64_t i = range.begin.value; ok && i <= range.end.value; ++i) {
        ComPtr<IUsbViewItem> row;
        ViewRowRecord r{};
        if (FAILED(ctx.view->GetItem(static_cast<ULONG>(i), &row, FALSE)) || !row || FAILED(row->GetRecord(&r))) {
          PELMOR_REPORT_INTERNAL_ERROR();
          ok = false;
          break;
        }
        if (!tracker.Continues(r)) {
          ProfilerMark(1);
          const std::uint8_t position[6] = {0x05,
                                            kEventTimeBase,
                                            static_cast<std::uint8_t>(r.busTime >> 24),
                                            static_cast<std::uint8_t>(r.busTime >> 16),
                                            static_cast<std::uint8_t>(r.busTime >> 8),
                                            static_cast<std::uint8_t>(r.busTime)};
          if (!writer.WriteRaw(position, sizeof position)) {
            ok = false;
            break;
          }
        }
        ProfilerMark(3);
        switch (r.kind) {
          case kViewRowTransaction:
            ok = QueueTransactionRow(ctx.db, r, writer);
            ProfilerMark(15);
            break;
          case kViewRowSof: ok = QueueSofRow(ctx.db, r, writer); break;
          case kViewRowEvent: ok = QueueEventRow(ctx.db, r, writer); break;
          default: PELMOR_REPORT_INTERNAL_ERROR(); ok = false; break;
        }
        if (!ok) break;
        if (leastText) *leastText += LeastRowTextBytes(r);
        tracker.Advance(r);
        if (!pacer.RowDone()) break;
      }
      if (!ok || pacer.Cancelled() || !pacer.RangeDone()) break;
    }
    if (!writer.Finish(&total)) ok = false;
    ProfilerEnd();
  }
  if (total > 0xFFFFFFFFu) ok = false;
  const std::uint8_t header[4] = {static_cast<std::uint8_t>(total), static_cast<std::uint8_t>(total >> 8),
                                  static_cast<std::uint8_t>(total >> 16), static_cast<std::uint8_t>(total >> 24)};
  if (std::fseek(file, 0, SEEK_SET) != 0 || std::fwrite(header, 1, 4, file) != 4 || std::fflush(file) != 0) ok = false;
  if (cancelled) *cancelled = pacer.Cancelled();
  return ok;
}

// ---- pasted payloads

bool CheckRecords(const std::uint8_t* bytes, std::size_t length) {
  for (std::size_t at = 0; at < length;) {
    std::uint32_t atom = 0, header = 0;
    if (!ParseAtomHeader(bytes + at, length - at, &atom, &header)) return false;
    // Records without a payload carry nothing a log could show.
    if (atom == header) return false;
    at += atom;
  }
  return true;
}

bool CheckPayload(const std::uint8_t* bytes, std::size_t length, const std::uint8_t** records, std::size_t* count) {
  if (!bytes || length < 4) return false;
  const std::uint32_t total = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24;
  if (total != length - 4 || !CheckRecords(bytes + 4, total)) return false;
  *records = bytes + 4;
  *count = total;
  return true;
}

std::size_t NextPasteChunk(const std::uint8_t* bytes, std::size_t length, std::size_t limit) {
  std::size_t at = 0;
  while (at < length) {
    std::uint32_t atom = 0, header = 0;
    if (!ParseAtomHeader(bytes + at, length - at, &atom, &header) || at + atom > limit) break;
    at += atom;
  }
  return at;
}

}  // namespace logexport
