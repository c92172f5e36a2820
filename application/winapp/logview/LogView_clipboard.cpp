// Copy and paste of rows, and rows dragged between logs. A copy renders both formats at once
// (the private records and the text) into temporary files while a progress popup can cancel, so
// that the clipboard holds the rows as they were and can hand them to a clipboard manager when
// the view or the program goes (X keeps no data of an owner that is gone). Rows whose text would
// pass its limit are copied as records alone, and the message says so: the walk that writes the
// records counts the fewest bytes their text takes, and the text is not rendered at all when that
// passes the limit; else its rendering stops at the limit. Pasted and dropped
// payloads are checked record by record before any byte reaches the document.
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ui/ClipboardSource.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/logview/LogViewTransfer.h"
#include "application/winapp/logview/export/ClipboardRecords.h"
#include "application/winapp/logview/export/TextExport.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"
#include "platform/ui/toolkit_clipboard.h"

namespace {

std::function<void(CDlgInfoWriteClipbd*, int)> g_popupHook;
int g_pasteDelayMs = 200;
std::uint64_t g_textLimit = kMaxClipboardText;

// What the clipboard offered when last asked. The clipboard belongs to the whole process, so
// one answer serves every view. Its owner answers in its own time: waiting for it runs a nested
// event loop in which timers fire while nothing is drawn or typed (a message opened there never
// paints), and the paste command's state is asked on every idle pass. So the state is asked
// without waiting, at most every kPasteLookMs, and the reply updates it. Our own copy offers the
// format at once; a reply to a question asked before it is out of date. A menu is the exception:
// it asks only as it opens or as its key is pressed, and the key's command follows at once, so
// there a "no" is checked with the clipboard itself (once per key, not on every idle pass).
struct PasteOffer {
  bool offered = false;
  bool asking = false;
  bool checking = false;
  std::int64_t askedAt = 0;
  std::uint64_t copies = 0;
  std::uint64_t copiesWhenAsked = 0;
};
PasteOffer g_pasteOffer;
constexpr std::int64_t kPasteLookMs = 300;

// The clipboard's replies go to a handler of the process, like the answer they update: a view that
// asked and closed before its reply came would take the reply with it, and the question would
// stay open for good (the state never asked again).
wxEvtHandler* OfferReplies() {
  static wxEvtHandler* const replies = [] {
    auto* handler = new wxEvtHandler;  // lives as long as the process
    handler->Bind(wxEVT_CLIPBOARD_CHANGED, [](wxClipboardEvent& e) {
      g_pasteOffer.asking = false;
      if (g_pasteOffer.copiesWhenAsked == g_pasteOffer.copies)
        g_pasteOffer.offered = e.SupportsFormat(PrivateClipboardFormat());
    });
    return handler;
  }();
  return replies;
}

wxWindow* MainWindow() { return wxTheApp ? wxTheApp->GetTopWindow() : nullptr; }

// Refuses the view's own drag; takes the private format from other views and programs. Files
// dropped on the rows go to the main window's own drop of files (they open as logs), as they
// would anywhere else on it.
class RowDropTarget final : public wxDropTarget {
 public:
  explicit RowDropTarget(std::weak_ptr<ViewTransferState> state, wxWindow* window)
      : state_(std::move(state)), window_(window) {
    auto* data = new wxDataObjectComposite;
    data->Add(new wxCustomDataObject(PrivateClipboardFormat()), true);
    data->Add(new wxFileDataObject);
    SetDataObject(data);
  }

  wxDragResult OnDragOver(wxCoord, wxCoord, wxDragResult) override {
    const wxDataFormat format = GetMatchingPair();
    if (format == wxDF_FILENAME) return FileTarget() ? wxDragCopy : wxDragNone;
    return Accepts() && format != wxDF_INVALID ? wxDragCopy : wxDragNone;
  }
  wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override { return OnDragOver(x, y, def); }
  bool OnDrop(wxCoord, wxCoord) override { return GetMatchingPair() == wxDF_FILENAME ? FileTarget() != nullptr : Accepts(); }
  wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult) override {
    if (!GetData()) return wxDragNone;
    auto* data = static_cast<wxDataObjectComposite*>(GetDataObject());
    if (data->GetReceivedFormat() == wxDF_FILENAME) {
      auto* files = static_cast<wxFileDataObject*>(data->GetObject(wxDF_FILENAME));
      wxFileDropTarget* target = FileTarget();
      return target && files && target->OnDropFiles(x, y, files->GetFilenames()) ? wxDragCopy : wxDragNone;
    }
    if (!Accepts()) return wxDragNone;
    auto* rows = static_cast<wxCustomDataObject*>(data->GetObject(PrivateClipboardFormat()));
    if (!rows) return wxDragNone;
    const auto* bytes = static_cast<const std::uint8_t*>(rows->GetData());
    std::vector<std::uint8_t> payload(bytes, bytes + rows->GetSize());
    auto state = state_.lock();
    if (!state || !state->view) return wxDragNone;
    wxBusyCursor wait;
    return state->view->PasteRecords(payload) ? wxDragCopy : wxDragNone;
  }

 private:
  bool Accepts() const {
    auto state = state_.lock();
    // The view's own drag is refused, and nothing is taken while a capture feeds the log.
    return state && state->view && !state->draggingOut && state->view->CanTakeRecords();
  }
  // The main window's drop of files, when it has one.
  wxFileDropTarget* FileTarget() const {
    wxWindow* top = window_ ? wxGetTopLevelParent(window_) : nullptr;
    return top ? dynamic_cast<wxFileDropTarget*>(top->GetDropTarget()) : nullptr;
  }
  std::weak_ptr<ViewTransferState> state_;
  wxWindow* window_;
};

// Renders one format of a copy into its file. `leastText` is the fewest bytes the text of the
// rows takes, as the rendering of their records counted it (0 before).
int RenderFormat(ViewTransferState& state, const RowRangeSet& rows, const wxDataFormat& format, std::FILE* file,
                 std::uint64_t& leastText) {
  if (!state.view) return 0;
  const logexport::ExportContext ctx = ViewTransferState::Context(*state.view, state.progress);
  if (format == PrivateClipboardFormat()) {
    bool cancelled = false;
    return logexport::WriteClipboardRecords(ctx, file, rows, &cancelled, &leastText) ? 1 : 0;
  }
  if (leastText > g_textLimit) {
    state.textTooLarge = true;
    return 0;
  }
  logexport::FileWriter out(file, logexport::kClipboardBufferSize);
  out.SetLimit(g_textLimit);
  bool cancelled = false;
  const bool ok = logexport::WriteRowsAsText(ctx, out, rows, logexport::kDetailAll, &cancelled);
  if (out.LimitReached()) state.textTooLarge = true;
  return ok && std::fflush(file) == 0 ? 1 : 0;
}

}  // namespace

const wxDataFormat& PrivateClipboardFormat() {
  static const wxDataFormat format(wxString("##TarvoUSBFluxmire2_InternalCopyCF##"));
  return format;
}

void SetTransferPopupHook(std::function<void(CDlgInfoWriteClipbd*, int)> hook) { g_popupHook = std::move(hook); }
void SetPastePopupDelay(int milliseconds) { g_pasteDelayMs = milliseconds; }
void SetClipboardTextLimit(std::uint64_t bytes) { g_textLimit = bytes; }

// ---- the progress popup

PopupProgress::PopupProgress(UINT messageId, bool showNow) {
  if (wxWindow* main = MainWindow()) {
    popup_ = std::make_unique<CDlgInfoWriteClipbd>(main);
    popup_->SetMessage(messageId);
    if (showNow) Show();
  }
}

PopupProgress::~PopupProgress() = default;

void PopupProgress::SetRange(std::uint32_t total) {
  if (popup_) popup_->Progress()->SetRange32(0, total);
}

void PopupProgress::SetPos(std::uint32_t done) {
  if (popup_) popup_->Progress()->SetPos(done);
}

bool PopupProgress::Cancelled() {
  if (!popup_) return false;
  if (g_popupHook) g_popupHook(popup_.get(), ++looks_);
  return popup_->PumpMessages();
}

void PopupProgress::Show() {
  if (!popup_ || shown_) return;
  shown_ = true;
  popup_->Show();
  popup_->Update();
}

logexport::ExportContext ViewTransferState::Context(CPelmorView& view, logexport::ExportProgress* progress) {
  logexport::ExportContext ctx;
  ctx.db = view.database_.Get();
  ctx.view = view.viewDb_.Get();
  ctx.timeOrigin = view.timeOrigin_;
  ctx.progress = progress;
  // Asked at each row: a window may close while the export runs.
  ctx.hasDetailWindow = [&view](ULONG item) { return view.details_ && view.details_->FindWindow(item) != nullptr; };
  ctx.triggerOfItem = [db = ctx.db](ULONG item) { return GetItemEventValue(db, item); };
  return ctx;
}

// ---- commands

void CPelmorView::SetUpTransfers() {
  transfer_ = std::make_shared<ViewTransferState>();
  transfer_->view = this;
  using pelmor::ui::WxCommandId;
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnEditCopy(); }, WxCommandId(kCmdEditCopy));
  Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(!pager_.Selection().Empty()); }, WxCommandId(kCmdEditCopy));
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnEditPaste(); }, WxCommandId(kCmdEditPaste));
  Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) {
    // Ctrl+V asks through the menu: an answer from before the clipboard last changed would swallow
    // the key (records copied while this log sat idle in another program).
    e.Enable(dynamic_cast<wxMenu*>(e.GetEventObject()) ? CanPasteNow() : CanPaste());
  }, WxCommandId(kCmdEditPaste));
  auto rowsExist = [this](wxUpdateUIEvent& e) { e.Enable(viewDb_ && viewDb_->GetRowCount() > 0); };
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { SaveRowsAsTextOrCsv(false); }, WxCommandId(kCmdSaveText));
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { SaveRowsAsTextOrCsv(true); }, WxCommandId(kCmdSaveCsv));
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { SaveSelectionAsBinary(); }, WxCommandId(kCmdSaveBinary));
  for (UINT id : {kCmdSaveText, kCmdSaveCsv, kCmdSaveBinary}) Bind(wxEVT_UPDATE_UI, rowsExist, WxCommandId(id));
  Bind(wxEVT_UPDATE_UI, [](wxUpdateUIEvent& e) { e.Enable(false); }, WxCommandId(kCmdSaveTextCsv));
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { PrintRows(false); }, WxCommandId(kCmdPrint));
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { PrintRows(false); }, WxCommandId(kCmdPrintDirect));
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { PrintRows(true); }, WxCommandId(kCmdPrintPreview));
  for (UINT id : {kCmdPrint, kCmdPrintDirect, kCmdPrintPreview}) Bind(wxEVT_UPDATE_UI, rowsExist, WxCommandId(id));
  if (window_ && window_->Canvas()) window_->Canvas()->SetDropTarget(new RowDropTarget(transfer_, window_->Canvas()));
}

namespace {

// A source of the rows whose formats are rendered when first asked for; a format asked for
// while no progress popup is up gets one of its own.
std::unique_ptr<CClipboardSource> MakeSource(const std::shared_ptr<ViewTransferState>& state, const RowRangeSet& rows) {
  const std::uint64_t id = state->nextSource++;
  std::weak_ptr<ViewTransferState> weak = state;
  auto leastText = std::make_shared<std::uint64_t>(0);
  return std::make_unique<CClipboardSource>(
      [weak, id, rows, leastText](CClipboardSource::Reason reason, const wxDataFormat* format,
                                  std::vector<std::shared_ptr<void>>&, std::FILE* file) -> int {
        auto s = weak.lock();
        if (reason == CClipboardSource::kFinalRelease) {
          if (s && s->currentSource == id) {
            s->currentSource = 0;
            s->ownedSource = nullptr;
          }
          return 1;
        }
        if (!s || !format || !file) return 0;
        if (s->progress) return RenderFormat(*s, rows, *format, file, *leastText);
        wxBusyCursor wait;
        PopupProgress progress(kIdsClipboardCopying);
        s->progress = &progress;
        const int rendered = RenderFormat(*s, rows, *format, file, *leastText);
        s->progress = nullptr;
        return rendered;
      },
      std::vector<wxDataFormat>{PrivateClipboardFormat(), wxDataFormat(wxDF_UNICODETEXT)}, CaptureTempFolderOrSystem());
}

// What the rendering of a new source's formats came to.
enum class Rendered {
  Both,
  RecordsOnly,  // the text passed its limit: the source offers the records alone
  Failed,
  Cancelled,
};

// Renders both formats of a new source: the records, and the text unless they were cancelled.
// Text past its limit is withdrawn from the source, which still offers the records.
Rendered RenderBothFormats(ViewTransferState& state, CClipboardSource& source) {
  wxBusyCursor wait;
  PopupProgress progress(kIdsClipboardCopying, true);
  state.progress = &progress;
  state.textTooLarge = false;
  const auto cancelled = [&] { return progress.Popup() && progress.Popup()->Cancelled(); };
  Rendered r = Rendered::Failed;
  if (source.GetDataSize(PrivateClipboardFormat()) < 4) {
    r = cancelled() ? Rendered::Cancelled : Rendered::Failed;
  } else if (cancelled()) {
    r = Rendered::Cancelled;
  } else {
    const wxDataFormat text(wxDF_UNICODETEXT);
    const bool written = source.GetDataSize(text) > 0;
    if (cancelled()) {
      r = Rendered::Cancelled;
    } else if (written) {
      r = Rendered::Both;
    } else if (state.textTooLarge) {
      source.Withdraw(text);
      r = Rendered::RecordsOnly;
    }
  }
  state.progress = nullptr;
  return r;
}

// The message of rows that could not be rendered because the source's temp folder could not take
// their file: the failure itself, and on a line after it the folder with the reason. Empty when
// the source's files could be made.
std::string TempFolderFailureText(const CClipboardSource& source) {
  const int error = source.TempFileError();
  if (!error) return {};
  return pelmor::ui::LoadResourceString(kIdsClipboardFailed) + "\n" +
         pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsTempFolderUnusable).c_str(),
                                source.TempFolder().c_str(), std::strerror(error));
}

// The rows of a closing view stay on the clipboard through the toolkit's own clipboard object,
// which a clipboard manager can take them from when the program ends; false when the toolkit is
// not there or a rendered format is missing.
bool HandOverToToolkit(const CClipboardSource& source) {
  std::vector<pelmor::ui::ClipboardFormatBytes> formats;
  for (const wxDataFormat& format : source.Formats()) {
    const std::string path = source.RenderedPath(format);
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) return false;
    formats.push_back({format == wxDataFormat(wxDF_UNICODETEXT) ? std::string("UTF8_STRING") : format.GetId().utf8_string(),
                       std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
  }
  return pelmor::ui::StoreOnToolkitClipboard(std::move(formats));
}

}  // namespace

void CPelmorView::OnEditCopy() {
  if (pager_.Selection().Empty() || !viewDb_ || !database_ || !transfer_) return;
  std::unique_ptr<CClipboardSource> source = MakeSource(transfer_, pager_.Selection());
  const std::uint64_t id = transfer_->nextSource - 1;
  const Rendered rendered = RenderBothFormats(*transfer_, *source);
  if (rendered == Rendered::Cancelled) return;
  if (rendered == Rendered::Failed) {
    if (const std::string text = TempFolderFailureText(*source); !text.empty()) {
      ShowMessageText(kIdsClipboardFailed, text);
    } else {
      ShowMessage(kIdsClipboardFailed);
    }
    return;
  }
  if (!wxTheClipboard->Open()) {
    ShowMessage(kIdsClipboardFailed);
    return;
  }
  // The clipboard owns the source from here; the previous content is released first.
  CClipboardSource* const owned = source.release();
  wxTheClipboard->SetData(owned);
  wxTheClipboard->Close();
  transfer_->currentSource = id;
  transfer_->ownedSource = owned;
  g_pasteOffer.offered = true;
  ++g_pasteOffer.copies;
  // The rows are on the clipboard for another log; their text is not, and the way to it is said.
  if (rendered == Rendered::RecordsOnly)
    ShowMessageText(kIdsClipboardTooLarge,
                    pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsClipboardTooLarge).c_str(),
                                           static_cast<unsigned>(g_textLimit >> 20)));
}

void CPelmorView::FlushClipboardSource() {
  if (!transfer_) return;
  if (transfer_->currentSource && !(transfer_->ownedSource && HandOverToToolkit(*transfer_->ownedSource)))
    wxTheClipboard->Flush();
  transfer_->view = nullptr;
}

void CPelmorView::EmptyClipboardSource() {
  if (!transfer_ || !transfer_->currentSource) return;
  if (wxTheClipboard->Open()) {
    wxTheClipboard->Clear();
    wxTheClipboard->Close();
  }
}

void CPelmorView::KeepOrEmptyClipboardSource() {
  if (!transfer_ || !transfer_->currentSource) return;
  // The log is named as its tab names it: a log never saved has only the framework's "unnamed"
  // file name, while its tab shows its own title.
  std::string name;
  if (CPelmorDoc* doc = Doc()) {
    name = doc->Core().BaseTitle();
    if (name.empty()) name = wxFileName(doc->GetFilename()).GetFullName().utf8_string();
  }
  const std::string text =
      pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsKeepClipboard).c_str(), name.c_str());
  if (ShowMessageText(kIdsKeepClipboard, text, true))
    FlushClipboardSource();
  else
    EmptyClipboardSource();
  // Answered: the view's later steps of going away leave the clipboard alone.
  transfer_->currentSource = 0;
  transfer_->ownedSource = nullptr;
}

bool CPelmorView::CanTakeRecords() {
  CPelmorDoc* doc = Doc();
  return doc && !doc->Core().CaptureAttached() && database_;
}

bool CPelmorView::CanPaste() {
  if (!CanTakeRecords()) return false;
  const std::int64_t now = logexport::TickMs();
  if (!g_pasteOffer.asking && now - g_pasteOffer.askedAt >= kPasteLookMs) {
    g_pasteOffer.askedAt = now;
    g_pasteOffer.copiesWhenAsked = g_pasteOffer.copies;
    g_pasteOffer.asking = wxTheClipboard->IsSupportedAsync(OfferReplies());
  }
  return g_pasteOffer.offered;
}

bool CPelmorView::CanPasteNow() {
  if (!CanTakeRecords()) return false;
  // While the clipboard is asked, the wait's nested loop may ask again: it gets the last answer.
  if (g_pasteOffer.offered || g_pasteOffer.checking) return g_pasteOffer.offered;
  g_pasteOffer.checking = true;
  const bool offered = wxTheClipboard->IsSupported(PrivateClipboardFormat());
  g_pasteOffer.checking = false;
  ++g_pasteOffer.copies;  // a reply to a question asked before this one is out of date
  g_pasteOffer.offered = offered;
  return offered;
}

void CPelmorView::OnEditPaste() {
  wxBusyCursor wait;
  if (!CanTakeRecords() || !wxTheClipboard->Open()) return;
  wxCustomDataObject data(PrivateClipboardFormat());
  const bool got = wxTheClipboard->GetData(data);
  wxTheClipboard->Close();
  if (!got) return;
  const auto* bytes = static_cast<const std::uint8_t*>(data.GetData());
  PasteRecords(std::vector<std::uint8_t>(bytes, bytes + data.GetSize()));
}

bool CPelmorView::PasteRecords(const std::vector<std::uint8_t>& payload) {
  CPelmorDoc* doc = Doc();
  if (!doc || doc->Core().CaptureAttached()) return false;
  const std::uint8_t* records = nullptr;
  std::size_t total = 0;
  // Outside bytes: a payload that does not parse is refused whole.
  if (!logexport::CheckPayload(payload.data(), payload.size(), &records, &total)) {
    ShowMessage(kIdsClipboardFailed);
    return false;
  }
  CPelmorDocCore& core = doc->Core();
  if (!core.SaveUndoPoint(false)) return false;
  PopupProgress progress(kIdsPasting);
  progress.SetRange(static_cast<std::uint32_t>(total));
  bool failed = false;
  bool cancelled = false;
  std::size_t done = 0;
  std::int64_t lastLook = logexport::TickMs();
  while (done < total) {
    const std::int64_t now = logexport::TickMs();
    if (now - lastLook >= g_pasteDelayMs) {
      progress.Show();
      progress.SetPos(static_cast<std::uint32_t>(done));
      if (progress.Cancelled()) {
        cancelled = true;
        break;
      }
      lastLook = now;
    }
    const std::size_t chunk = logexport::NextPasteChunk(records + done, total - done);
    if (chunk == 0 || core.PasteRecords(records + done, chunk) != chunk) {
      failed = true;
      break;
    }
    done += chunk;
  }
  if (cancelled) core.Undo();
  doc->Modify(true);
  if (failed) ShowMessage(kIdsClipboardFailed);
  return !failed && !cancelled;
}

// ---- drag and drop

bool CPelmorView::IsDraggingOut() const { return transfer_ && transfer_->draggingOut; }

void CPelmorView::DragOut() {
  // The toolkit's drag runs while the button is held and takes the pointer itself; a press
  // already released has nothing left to drag.
  SetMouseCapture(false);
  if (wxGetMouseState().LeftIsDown()) DragSelectedRows();
}

bool CPelmorView::DragSelectedRows() {
  if (pager_.Selection().Empty() || !viewDb_ || !transfer_ || !window_) return false;
  // The toolkit starts a drag only inside the mouse event that asks for it: nothing may run the
  // event loop before (a progress popup would), so the rows are rendered when a window takes the
  // drop and asks for them.
  std::unique_ptr<CClipboardSource> source = MakeSource(transfer_, pager_.Selection());
  auto state = transfer_;
  state->draggingOut = true;
  wxDropSource drag(*source, window_->Canvas());
  const wxDragResult result = drag.DoDragDrop(wxDrag_CopyOnly);
  state->draggingOut = false;
  // A window that took the drop asked for the rows and got nothing: said once the drag is over.
  if (const std::string text = TempFolderFailureText(*source); !text.empty()) ShowMessageText(kIdsClipboardFailed, text);
  return result == wxDragCopy;
}
