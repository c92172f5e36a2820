// The export commands: the whole log or the selection as text or CSV, and the data payloads of
// one endpoint as binary, each after its Save As dialog and with a progress popup that can
// cancel.
#include <wx/utils.h>

#include <cstring>

#include "application/winapp/foundation/ui/ExportDialogs.h"
#include "application/winapp/logview/LogViewTransfer.h"
#include "application/winapp/logview/export/BinaryExport.h"
#include "application/winapp/logview/export/TextExport.h"
#include "platform/ui/resources.h"

namespace {

// The binary export's options, kept for the program's life.
struct BinaryDefaults {
  std::uint32_t skip = 0;
  std::uint32_t holdBack = 0;
  bool append = false;
};
BinaryDefaults g_binary;

// The reason of a failed export: the system's error text, or that a row could not be read.
std::string FailureReason(int error) {
  return error ? std::strerror(error) : pelmor::ui::LoadResourceString(kIdsExportRowUnreadable);
}

std::string FailureText(const std::string& path, int error) {
  return pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsExportFailed).c_str(), path.c_str(),
                                FailureReason(error).c_str());
}

}  // namespace

void CPelmorView::SaveRowsAsTextOrCsv(bool csv) {
  if (!viewDb_ || viewDb_->GetRowCount() == 0) return;
  int style = 0;
  CFileDialogForText dialog(window_, &style, csv ? "csv" : "txt",
                            pelmor::ui::LoadResourceString(csv ? kIdsCsvFilter : kIdsTextFilter));
  dialog.SetWholeOnly(pager_.Selection().Empty());
  dialog.SetCsvOnly(csv);
  if (dialog.ShowModal() != wxID_OK || !Doc()) return;
  const RowRangeSet rows = dialog.WholeRange() ? logexport::WholeLog(viewDb_.Get()) : pager_.Selection();
  const std::string& path = dialog.Path();
  // A cancel keeps what was written; a failure leaves the target as it was.
  const logexport::ExportOutcome r = logexport::ExportToFile(
      path, false, false, logexport::kExportBufferSize, [&](logexport::FileWriter& out, bool* cancelled) {
        wxBusyCursor wait;
        PopupProgress progress(kIdsExportProgress);
        const logexport::ExportContext ctx = ViewTransferState::Context(*this, &progress);
        if (!csv) return logexport::WriteRowsAsText(ctx, out, rows, style, cancelled);
        logexport::OutputMethod lines(out);
        // The first file type of the CSV filter has the trigger column.
        const int csvStyle = dialog.FilterIndex() == 0 ? logexport::kCsvWithTrigger : logexport::kCsvPlain;
        return logexport::WriteRowsAsCsv(ctx, lines, rows, csvStyle, cancelled);
      });
  if (!r.ok) ShowMessageText(kIdsExportFailed, FailureText(path, r.error));
}

void CPelmorView::SaveSelectionAsBinary() {
  if (!viewDb_ || viewDb_->GetRowCount() == 0 || !database_) return;
  const logexport::ExportContext probe = ViewTransferState::Context(*this, nullptr);
  std::uint8_t address = 0, endpoint = 0;
  // The endpoint proposed is the one of the first transaction from the current row on, else from
  // the selection's first row, else from the log's start.
  ULONG from = 0;
  if (pager_.Focus() >= 0) from = static_cast<ULONG>(pager_.Focus());
  else if (!pager_.Selection().Empty() && pager_.Selection().Ranges().front().begin.IsFinite())
    from = pager_.Selection().Ranges().front().begin.value;
  logexport::ProposeAddressEndpoint(probe, from, &address, &endpoint);

  CFileDialogForBinary dialog(window_, pelmor::ui::LoadResourceString(kIdsBinaryFilter));
  dialog.SetOptions(!pager_.Selection().Empty(), address, endpoint, g_binary.skip, g_binary.holdBack, g_binary.append);
  if (dialog.ShowModal() != wxID_OK) return;
  std::uint32_t a = 0, e = 0;
  const bool whole = dialog.GetOptions(&a, &e, &g_binary.skip, &g_binary.holdBack, &g_binary.append);
  const RowRangeSet rows = whole ? logexport::WholeLog(viewDb_.Get()) : pager_.Selection();
  const std::string& path = dialog.Path();
  std::uint64_t written = 0;
  // A cancelled or failed export leaves the target as it was (an appended file keeps its old
  // bytes only).
  const logexport::ExportOutcome r =
      logexport::ExportToFile(path, g_binary.append, true, 4096, [&](logexport::FileWriter& out, bool* cancelled) {
        wxBusyCursor wait;
        PopupProgress progress(kIdsExportProgress);
        const logexport::ExportContext ctx = ViewTransferState::Context(*this, &progress);
        const logexport::BinaryOptions options{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(e),
                                               g_binary.skip, g_binary.holdBack};
        return logexport::WriteBinaryPayloads(ctx, out, rows, options, &written, cancelled);
      });
  if (!r.ok) {
    ShowMessageText(kIdsExportFailed, FailureText(path, r.error));
    return;
  }
  if (r.cancelled) written = 0;
  ShowMessageText(kIdsBinaryWritten,
                  pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsBinaryWritten).c_str(),
                                         static_cast<unsigned>(written), path.c_str()),
                  false, nullptr, true);
}
