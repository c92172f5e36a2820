#include "application/winapp/logview/export/BinaryExport.h"

#include <algorithm>
#include <cstring>

#include "application/winapp/usbdb/database/ControlTransfer.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"

using namespace UsbDB;

namespace logexport {

void BinaryTrimWriter::Init(FileWriter* out, std::uint32_t skip, std::uint32_t holdBack) {
  out_ = out;
  skip_ = std::min(skip, kMaxTrim);
  holdBack_ = std::min(holdBack, kMaxTrim);
  written_ = 0;
  fill_ = 0;
}

bool BinaryTrimWriter::Write(const std::uint8_t* bytes, std::size_t n) {
  if (n == 0) return true;  // an empty payload may come without a buffer
  if (skip_) {
    const std::size_t drop = std::min<std::size_t>(skip_, n);
    skip_ -= static_cast<std::uint32_t>(drop);
    bytes += drop;
    n -= drop;
  }
  if (n + fill_ >= holdBack_) {
    std::size_t leave = n + fill_ - holdBack_;
    const std::uint32_t fromHold = static_cast<std::uint32_t>(std::min<std::size_t>(leave, fill_));
    if (fromHold) {
      if (!out_ || !out_->Write(hold_.data(), fromHold)) return false;
      std::memmove(hold_.data(), hold_.data() + fromHold, fill_ - fromHold);
      fill_ -= fromHold;
      written_ += fromHold;
      leave -= fromHold;
    }
    if (leave) {
      if (!out_ || !out_->Write(bytes, leave)) return false;
      written_ += leave;
      bytes += leave;
      n -= leave;
    }
  }
  // What is left is at most the hold-back count.
  std::memcpy(hold_.data() + fill_, bytes, n);
  fill_ += static_cast<std::uint32_t>(n);
  return true;
}

bool WriteBinaryPayloads(const ExportContext& ctx, FileWriter& out, const RowRangeSet& rows,
                         const BinaryOptions& options, std::uint64_t* written, bool* cancelled) {
  BinaryTrimWriter writer;
  writer.Init(&out, options.skip, options.holdBack);
  ProgressPacer pacer(ctx.progress, CountRows(rows), ctx.clock);
  bool ok = true;
  for (const RowRange& range : rows.Ranges()) {
    if (!range.begin.IsFinite() || !range.end.IsFinite()) continue;
    for (std::uint64_t i = range.begin.value; ok && i <= range.end.value; ++i) {
      ComPtr<IUsbViewItem> row;
      ViewRowRecord r{};
      if (!ctx.view || FAILED(ctx.view->GetItem(static_cast<ULONG>(i), &row, FALSE)) || !row ||
          FAILED(row->GetRecord(&r))) {
        ok = false;
        break;
      }
      if (r.kind == kViewRowTransaction) {
        TransactionRecord t{};
        if (!ReadTransactionRecord(ctx.db, r.first, &t)) {
          ok = false;
          break;
        }
        const bool ended = (t.flags & TRF_HANDSHAKE) && (t.handshakePid == 0x5A || t.handshakePid == 0x1E);
        if ((t.flags & TRF_TOKEN) && (t.flags & TRF_DATA) && t.address == options.address &&
            t.endpoint == options.endpoint && !ended) {
          ComPtr<IUsbPacket2> data;
          const BYTE* bytes = nullptr;
          WORD count = 0;
          if (ctx.db->GetPacket(GetTransactionPacketIndex(t, TRF_DATA), &data) != S_OK ||
              FAILED(data->GetData(&bytes, &count)) || (!bytes && count) || !writer.Write(bytes, count)) {
            ok = false;
            break;
          }
        }
      }
      if (!pacer.RowDone()) break;
    }
    if (!ok || pacer.Cancelled() || !pacer.RangeDone()) break;
  }
  if (!out.Flush()) ok = false;
  if (written) *written = writer.Written();
  if (cancelled) *cancelled = pacer.Cancelled();
  return ok;
}

void ProposeAddressEndpoint(const ExportContext& ctx, ULONG row, std::uint8_t* address, std::uint8_t* endpoint) {
  *address = 0;
  *endpoint = 0;
  const ULONG count = ctx.view ? ctx.view->GetRowCount() : 0;
  for (ULONG i = row; i < count; ++i) {
    ComPtr<IUsbViewItem> item;
    ViewRowRecord r{};
    if (FAILED(ctx.view->GetItem(i, &item, FALSE)) || !item || FAILED(item->GetRecord(&r))) return;
    if (r.kind != kViewRowTransaction) continue;
    TransactionRecord t{};
    if (!ReadTransactionRecord(ctx.db, r.first, &t)) return;
    *address = t.address;
    *endpoint = t.endpoint;
    return;
  }
}

}  // namespace logexport
