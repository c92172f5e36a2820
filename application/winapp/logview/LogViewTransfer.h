// What the view's clipboard, export and print files share: the transfer state that outlives the
// view in the clipboard's callbacks, the progress popup as the exporters see it, and the export
// context of the view.
#pragma once

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "application/winapp/foundation/ui/ProgressPopups.h"
#include "application/winapp/logview/LogView.h"
#include "application/winapp/logview/export/ExportOutput.h"

class CClipboardSource;

// String ids.
inline constexpr UINT kIdsClipboardCopying = 62230;
inline constexpr UINT kIdsClipboardFailed = 62354;
inline constexpr UINT kIdsPasteDiskFull = 62372;
inline constexpr UINT kIdsPasting = 62891;
inline constexpr UINT kIdsKeepClipboard = 62377;  // %s the document's file name
inline constexpr UINT kIdsClipboardTooLarge = 62975;  // %u megabytes; the rows copied without their text
inline constexpr UINT kIdsExportFailed = 62976;       // %s path, %s reason
inline constexpr UINT kIdsExportRowUnreadable = 62977;  // the reason when a row could not be read
inline constexpr UINT kIdsTextFilter = 62401;
inline constexpr UINT kIdsCsvFilter = 62402;
inline constexpr UINT kIdsBinaryFilter = 62447;
inline constexpr UINT kIdsExportProgress = 62519;
inline constexpr UINT kIdsBinaryWritten = 62882;  // %u bytes, %s path
inline constexpr UINT kIdsPrintHeader = 62399;

// Commands.
inline constexpr UINT kCmdEditCopy = 57634;
inline constexpr UINT kCmdEditPaste = 57637;
inline constexpr UINT kCmdPrint = 57607;
inline constexpr UINT kCmdPrintDirect = 57608;
inline constexpr UINT kCmdPrintPreview = 57609;
inline constexpr UINT kCmdSaveTextCsv = 32795;
inline constexpr UINT kCmdSaveText = 32847;
inline constexpr UINT kCmdSaveCsv = 32848;
inline constexpr UINT kCmdSaveBinary = 32849;

inline constexpr std::uint64_t kMaxClipboardText = 256ull << 20;

// The private clipboard format.
const wxDataFormat& PrivateClipboardFormat();

struct ViewTransferState {
  CPelmorView* view = nullptr;  // null once the view is gone
  std::uint64_t currentSource = 0;  // the id of this view's source on the clipboard, 0 for none
  CClipboardSource* ownedSource = nullptr;  // that source while the clipboard holds it
  std::uint64_t nextSource = 1;
  bool draggingOut = false;
  logexport::ExportProgress* progress = nullptr;  // of the running render
  bool textTooLarge = false;
  int printDetailStyle = 0;

  static logexport::ExportContext Context(CPelmorView& view, logexport::ExportProgress* progress);
  static UsbDB::IUsbDataBase* Database(CPelmorView& view) { return view.database_.Get(); }
  static CPelmorDoc* Document(CPelmorView& view) { return view.Doc(); }
  static bool Message(CPelmorView& view, UINT id, const std::string& text) { return view.ShowMessageText(id, text); }
};

// The progress popup over the main window, as the exporters' progress.
class PopupProgress final : public logexport::ExportProgress {
 public:
  explicit PopupProgress(UINT messageId, bool showNow = false);
  ~PopupProgress() override;
  void SetRange(std::uint32_t total) override;
  void SetPos(std::uint32_t done) override;
  bool Cancelled() override;
  void Show() override;
  CDlgInfoWriteClipbd* Popup() const { return popup_.get(); }

 private:
  std::unique_ptr<CDlgInfoWriteClipbd> popup_;
  bool shown_ = false;
  int looks_ = 0;
};

// Test hooks: called at every look at Cancel with the popup and the number of the look (tests
// press Cancel there), and the time a paste runs before its popup shows (200 ms).
void SetTransferPopupHook(std::function<void(CDlgInfoWriteClipbd*, int look)> hook);
void SetPastePopupDelay(int milliseconds);
// Test hook: the most bytes of text a copy puts on the clipboard (kMaxClipboardText).
void SetClipboardTextLimit(std::uint64_t bytes);
