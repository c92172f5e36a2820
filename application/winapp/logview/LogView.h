// The log view: the owner-drawn, scrolling view of one log document's rows. Each view owns a
// view database (the document's items filtered and folded into rows, built by a job in time
// slices), lays out only the rows that cover its window and draws them through the display
// image builder. One file per feature: structure (creation, view database), live (notices,
// update hints, following the end, prefetch job), layout (pages, scroll bar, size), keys (keys
// and wheel), drawing (paint, fonts, columns) and side bar (markers of marks and events).
#pragma once

#include <wx/dialog.h>
#include <wx/docview.h>
#include <wx/menu.h>
#include <wx/scrolbar.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/winapp/devicemodel/ui/ClassSetupDlg.h"
#include "application/winapp/logdoc/MarkingList.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/logview/LogViewMarks.h"
#include "application/winapp/logview/LogViewMouse.h"
#include "application/winapp/logview/LogViewPager.h"
#include "application/winapp/logview/RequestJump.h"
#include "application/winapp/logview/RowRangeSet.h"
#include "application/winapp/mainwnd/TimeSpanValue.h"
#include "application/winapp/render/DcPainter.h"
#include "application/winapp/render/RequestDetailWnd.h"
#include "application/winapp/render/RequestExpBtn.h"
#include "application/winapp/render/SelectionOutline.h"
#include "application/winapp/render/ViewDisplaySettings.h"
#include "application/winapp/search/FindPtr.h"
#include "application/winapp/search/HilightItems.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/records/JobList.h"
#include "application/winapp/viewdb/ViewItemMapping.h"
#include "platform/com/comptr.h"
#include "platform/ui/messages.h"

namespace UsbDB {
struct IUsbDevice;
}
namespace search {
struct IUsbMatchingMethod;
namespace ui {
class BtnFrame;
}
}
class CPelmorDoc;
class CChildFrame;
class CPelmorView;

inline constexpr int kColumnCount = 8;
extern const char* const kColumnNames[kColumnCount];
extern const int kDefaultColumnWidths[kColumnCount];
inline constexpr const char* kColumnSection = "ItemHeaderWidth";

// Column widths as the profile gives them: above 5000 the default, "info" at least 25.
std::array<int, kColumnCount> ClampColumnWidths(const std::array<int, kColumnCount>& profile);

// String ids of the view's messages.
inline constexpr UINT kIdsViewNotMade = 239;
inline constexpr UINT kIdsViewDataError = 62368;
inline constexpr UINT kIdsViewMediumFull = 62383;
inline constexpr UINT kIdsViewProgress = 62527;
inline constexpr UINT kIdsBuilderFailed = 62557;
inline constexpr UINT kIdsBuilderStays = 62558;
inline constexpr UINT kIdsMarkJumped = 62497;

// A marker of the side bar: y in the view's window, id (mark number, 99 the jump item, event
// value + 100 a trigger event), text and style (0 mark, 1 event, 2 mark under the cursor,
// 3 jump item).
struct SideMarker {
  int y;
  int id;
  std::string text;
  int style;
  friend bool operator==(const SideMarker&, const SideMarker&) = default;
};
inline constexpr int kJumpMarkerId = 99;

// The value of the trigger event shown at a database item (the item is a trigger point, or a
// trigger-before event follows it); -1 for none.
long GetItemEventValue(UsbDB::IUsbDataBase* db, ULONG item);

// A capture failure reported to the view: the code (1 to 4; others are ignored), a value (for
// code 2 the size limit in megabytes), a text and a detail code.
struct CaptureErrorNotice {
  std::uint32_t code = 0;
  std::uint32_t value = 0;
  std::string text;
  std::uint32_t detail = 0;
};
inline constexpr UINT kCmdStopCapture = 32773;
inline constexpr UINT kIdsCaptureDeviceLost = 62367;  // code 1 with detail 13
inline constexpr UINT kIdsCaptureSizeLimit = 62378;
inline constexpr UINT kIdsCaptureStorage = 62382;
inline constexpr UINT kIdsCaptureBuffer = 62391;
inline constexpr UINT kIdsCaptureStopped = 62369;

// Timers of the view.
inline constexpr UINT kCmdDeviceSummary = 32846;
inline constexpr int kTimerLive = 6;  // 500 ms after new rows: marks and side bar

// Notices of the view database arrive on the job thread. They are merged: an atomic pending
// flag says one message is on its way to the window, and the event types seen meanwhile are
// OR-ed into a mask, so a burst of new-rows notices costs one refresh and a notice of another
// type behind them is never lost.
class ViewNotices {
 public:
  // Called on any thread; true when this call posted the message.
  bool Raise(DWORD type);
  // Called on the UI thread when the message arrives: the types raised since the last take.
  std::uint32_t Take();

  void SetTarget(pelmor::ui::HWND window, UINT message);

 private:
  std::mutex lock_;  // guards the target against the window going
  pelmor::ui::HWND window_ = pelmor::ui::kNoWindow;
  UINT message_ = 0;
  std::atomic<bool> pending_{false};
  std::atomic<std::uint32_t> mask_{0};
};

class CScrollBarEx;
class NotifyEvent;
class TimeSpanIndicatorHost;
struct ViewTransferState;

// The window of the view: the drawing area and, beside it, the strip the extended scroll bar
// (id 32753, all four extra buttons) lies over.
class LogViewWindow : public wxWindow {
 public:
  static constexpr UINT kScrollBarId = 32753;
  static constexpr int kScrollBarButtons = 15;

  LogViewWindow(wxWindow* parent, CPelmorView* view);
  // A window that goes before its view (its frame destroyed while the document is open) tells
  // the view, which then reaches it no more.
  ~LogViewWindow() override;
  wxWindow* Canvas() const { return canvas_; }
  CScrollBarEx* Bar() const { return bar_; }
  void Detach() { view_ = nullptr; }
  // The width the rows need: wider than the window, the rows scroll sideways under a horizontal
  // scroll bar (the canvas is as wide as the rows and moves left by the bar's position).
  void SetContentWidth(int width);
  int HorizontalPosition() const { return hpos_; }
  wxScrollBar* HorizontalBar() const { return hbar_; }

 private:
  void PlaceCanvas();

  CPelmorView* view_;
  wxWindow* clip_;
  wxWindow* canvas_;
  wxWindow* strip_;
  CScrollBarEx* bar_;
  wxScrollBar* hbar_;
  int contentWidth_ = 0;
  int hpos_ = 0;
};

class CPelmorView : public wxView, public IDocView, private PagerHost, private MouseSelectorHost {
 public:
  CPelmorView();
  ~CPelmorView() override;

  // ---- structure
  bool OnCreate(wxDocument* doc, long flags) override;
  void OnInitialUpdate();
  bool OnClose(bool deleteWindow) override;
  // The view's window is being destroyed before the view: its timers stop, its floating windows
  // go and nothing of the view reaches the window afterwards.
  void OnWindowDestroyed();
  bool BuildViewDatabase();
  // Builds the rows anew (a changed filter) with the cursor's row kept in view.
  bool RebuildKeepingFocus();
  bool ResetViewState();
  void OnReleaseData();
  // The document is about to drop its data: the view lets go of it first.
  void OnClosingDocument() override { OnReleaseData(); }

  // ---- live
  void OnUpdate(wxView* sender, wxObject* hint) override;
  void OnNewRows();
  // The follow-end flag from whether a capture feeds the document: fresh (a new or cleared
  // view) sets it to that; otherwise it is set when a capture has attached since the last look.
  void FollowEndWhileCapturing(bool fresh);
  void OnViewDataBaseEvent();
  void OnViewDataBaseError(HRESULT code);
  void OnImageBuilderError();
  bool OnGetStatusText(std::string* text) override;
  // The view's part of an undo point taken (false: it has none) and restored.
  bool AddUndoPart(ViewUndoPart* part);
  void RestoreUndoPart(const ViewUndoPart& part);
  void OnActivateView(bool activate, wxView* activated, wxView* deactivated) override;
  // Queues a capture failure for the view (callable from any thread): the capture is stopped
  // first (command 32773 to the main window), then the messages follow.
  void PostCaptureErrorNotice(const CaptureErrorNotice& notice);
  void OnCaptureErrorNotice(int stage, const CaptureErrorNotice& notice);

  // ---- layout and input
  void RefreshAtTopRow() { pager_.RefreshAtTopRow(); }
  void OnVScroll(int code, int thumb);
  void OnMouseWheel(int delta);
  bool OnKeyDown(int keyCode, bool shift, bool ctrl);
  void OnSize();
  // The window is idle: a page laid out before the device scan had reached all of its rows is
  // laid out again once the scan has got that far, whoever scanned (the view's job, a copy,
  // an export or a request lookup), so that rows decoded by the devices the scan found get
  // their summaries and expand buttons.
  void OnIdle();

  // ---- drawing
  void OnDraw(wxDC* dc) override;
  void Paint(wxDC& dc, const wxRect& area);
  void EraseBackground(wxDC& dc, const wxRect& area);
  bool LoadColumnWidths();
  bool SaveColumnWidths();
  void ApplyColumnWidths();
  void SetColumnWidths(const std::array<int, kColumnCount>& widths);
  // The header bar's columns were resized ("__KTItemHeaderChanges__").
  void OnItemHeaderChanged();

  // ---- side bar
  void MapMarks();
  void UpdateSideBar();
  // A click (NM_CLICK) or double click (NM_DBLCLK) of the side bar at a point of the bar: a
  // click on a mark's marker jumps to the mark; Shift-click or double click selects up to it.
  void OnSideBarClick(int code, const wxPoint& barPoint, bool shift);
  // The mark whose row lies at y of the view's window.
  bool FindMarkAt(int y, LONG* number);
  // The mark's row becomes the focus (when `moveCursor`) and is shown in the middle.
  void ShowMark(LONG number, bool moveCursor);
  void SelectToMark(LONG number);

  // ---- request details: expand buttons, detail windows, highlight outline, device summary
  // Makes the view's expand buttons over its window (once the window exists).
  void SetupDetails();
  // A new button set for the page being laid out (kept until the page is committed or dropped).
  IRequestExpBtnAssigner2* NewButtonSet();
  // Places the buttons of the committed page (none when the page was dropped).
  void CommitButtonSet(bool dropped);
  // A click on an expand button (control ids 57088 to 57343).
  void OnExpandButtonCommand(int id);
  RequestExpBtnManager* ExpandButtons() const { return expandButtons_.get(); }
  // Opens the detail window of a row (an open one comes to the front): beside the row when the
  // display method is 0 or `force` is set, else at the suggested screen rectangle.
  void OpenRowDetails(std::uint32_t row, bool force, const wxRect& suggested);
  // S_OK with the contents of the row's request, E_FAIL when it does not decode within the
  // budget, 1 when the row cannot be read.
  HRESULT TryRowContents(std::uint32_t row, ULONG budgetMs, ComPtr<UsbDB::IUsbSetupContentsTree>* out);
  // The previous or next decodable request from the row of the item: 0 opened, 1 none.
  HRESULT JumpToRequest(ULONG item, bool forward, bool force, const wxRect& rect);
  HRESULT ActivateViewFrame(bool active);
  // Closes the detail windows of rows from n - 1 on (n = 0: all).
  bool CloseDetailsFromRow(std::uint32_t n);
  // The rows from n on are gone (cleared, undone): their detail windows close and the
  // highlights go.
  void DropDetailsFromRow(std::uint32_t n);
  // "_KT_CheckSetupDetail_": with display method 2 every detail window closes.
  void OnCheckSetupDetail();
  // "RequestWndDisplayingMethod": 0 several windows, 1 one (SHIFT keeps others), 2 as 1 and
  // closed when the application checks them.
  void SetRequestWndDisplayingMethod(int method);
  RequestDetailWndManager* Details() const { return details_.get(); }
  // The screen rectangle of a new detail window beside an anchor of the view's window, moved
  // into the work area.
  static wxRect PlaceDetailWindow(const wxRect& anchorOnScreen, const wxSize& size, const wxRect& workArea);
  // The cancel dialog of long request searches (tests replace it).
  using JumpProgressMaker = std::function<std::unique_ptr<IJumpProgress>(CPelmorView* view)>;
  static void SetJumpProgressMaker(JumpProgressMaker maker);

  // Highlighted data spans: rows expanded, outlined (timer 2 animates the outline).
  void ShowHilightSpans(const std::vector<DataSpan>& spans);
  // The highlight set the view outlines (none: no highlights); `rebuild` outlines it at once,
  // else the next layout does.
  void SetHilight(search::IHilightItems* items, bool rebuild);
  // Shows a set: the rows of its data spans expanded, the first span in view, all outlined.
  void ShowHilightSet(search::IHilightItems* set);
  search::IHilightItems* Hilight() const { return hilight_.Get(); }
  // Outlines the set's rows, packet cells and first data span of each row on the page.
  void RebuildHilightOutline();
  void AnimateHilightOutline();
  const SelectionOutline& Outline() const { return outline_; }
  std::vector<DataSpan> HilightSpans() const;
  bool OutlineTimerRunning() const { return outlineTimer_.IsRunning(); }
  // The view row of a transaction (S_OK), for the detail windows.
  HRESULT RowOfTransaction(ULONG transaction, ULONG* row);

  // The device summary bar follows the focus 500 ms after it last moved (timer 1001).
  void ScheduleDeviceSummary(bool on, std::int64_t row);
  void FillDeviceSummary();
  bool GetRequestContents(std::uint32_t row, ComPtr<UsbDB::IUsbSetupContentsTree>* out);
  bool SummaryTimerRunning() const { return summaryTimer_.IsRunning(); }
  // Command 32846: shows or hides the device summary bar.
  void ToggleDeviceSummary();

  // ---- mouse: selection, drag, clicks on cells
  // A left press (or double click) at a point of the view's window; false when nothing took it.
  bool HandleRowClick(const wxPoint& point, bool shift, bool ctrl);
  void OnLeftUp(bool ctrl);
  void OnMouseMove(const wxPoint& point);
  // The row whose body lies at height y (hit test at x = 10) and its rectangle.
  bool RowAtPoint(int x, int y, std::uint32_t* row, wxRect* rect);
  void OnSelectAll();
  void OnInvertSelection();
  MouseSelector& Mouse() { return mouse_; }

  // ---- marks
  void OnToggleMark(bool shift);
  void OnEditMarksAtCursor();
  void OnMarkButton(bool shift, bool ctrl);
  void OnEditMarks();
  void OnNextMark();
  void OnSelectToNextMark();
  void OnAddToNextMark();
  // The next mark (see NextMarkNumber) is jumped to; its number or -1.
  LONG JumpToNextMark(bool moveCursor);
  // The mark jump entry: numbers outside 0..98 are ignored.
  void JumpToMark(LONG number);
  // The mark of the row toggled; false when nothing changed.
  bool ToggleMarkAtRow(std::uint32_t row);
  // A click on the time cell of a row sets a time mark.
  void SetTimeMark(std::uint32_t row, bool shift);
  const TimeMarks& GetTimeMarks() const { return timeMarks_; }
  const TimeDifference& GetTimeDifference() const { return timeDifference_; }
  // The measured span as the status bar's meter shows it; invalid until both marks are set.
  TimeSpanValue TimeSpan() const;
  // The meter's update: the view shows its span there when it is the frame's active view (true).
  bool OnUpdateTimeSpan();
  // The rows moved sideways to `x`: the column header follows.
  void OnHorizontalScroll(int x);
  // A double-click on the meter's picture: the left half goes to the first mark, the right half
  // to the second.
  void OnTimeSpanDblClk(NotifyEvent& e);
  LONG LastJumpedMark() const { return markCursor_; }
  // The chooser is shown by a hook when one is set (tests); it answers as ShowModal does.
  using MarkDialogHook = std::function<int(wxDialog& chooser)>;
  static void SetMarkDialogHook(MarkDialogHook hook);

  // ---- trigger and VBUS event jumps
  void OnNextTrigger();
  void OnNextVbusEvent() { JumpToVbusEvent(true); }
  void OnPrevVbusEvent() { JumpToVbusEvent(false); }
  bool JumpToVbusEvent(bool next);
  // The explanation of trigger condition `condition` as a text object; false (and the empty
  // text) when the document has no trigger settings.
  bool MakeTriggerComment(std::uint32_t condition, IStringEx** out);
  std::int64_t LastJumpedTrigger() const { return lastTrigger_; }
  // The status-bar text of the last jump (mark comment, trigger comment).
  const std::string& JumpStatusText() const { return jumpStatus_; }

  // ---- tooltip
  // The text of the tooltip at a point of the view's window (detail: Shift and Ctrl held).
  std::string ToolTipTextAt(const wxPoint& point, bool detail);
  const std::string& ShownToolTip() const { return tipText_; }
  // Shows the tooltip of a point of the view's window (nothing when it has no text there or
  // while a menu is open); it goes when the mouse leaves the spot or the window, on a press, a
  // key, a scroll, when the window loses the focus or the view its activation, and after 30 s.
  void ShowTip(const wxPoint& point, bool detail);
  bool TipShown() const { return tipWindow_ != nullptr; }
  // The tip's fixed-width font, sized from the display font: as large with the Japanese user
  // interface, three quarters of it otherwise.
  wxFont TipFont() const;

  // ---- context menu and view commands
  void OnContextMenu(const wxPoint& point);
  // A command chosen in the view's menu: the view's own, else the main frame's. True when taken.
  bool RunMenuCommand(int id);
  // Where the menu opened from the keyboard (Shift+F10, the Menu key) belongs: on the focused
  // row while the page shows it, so that its quick-filter items are that row's; else near the
  // window's top left corner.
  wxPoint KeyboardMenuPoint();
  // The context menu for a point: popup 3 of menu 167, with popup 6 on a time cell and the
  // quick-filter items in place of command 32864.
  wxMenu* BuildContextMenu(const wxPoint& point);
  void ExpandRows(bool expand, const RowRangeSet& rows);
  void SetTimeOrigin(std::uint64_t origin);
  std::uint64_t TimeOrigin() const { return timeOrigin_; }
  void OnResetFilter();
  void OnQuickFilterItem(UINT id);
  void ShowOnlyAddress(std::uint32_t address, std::uint16_t inMask, std::uint16_t outMask);
  const ViewDisplaySettings& DisplaySettings() const { return settings_; }

  // ---- registered messages of the class setting and the request details
  // A device chosen for an address in the class-setting dialog; false without a scanner.
  bool OnNotifyClassInfo(BYTE address, UsbDB::IUsbDevice* device);
  // The speed of the device at the address, -1 when unknown.
  int OnQueryDeviceSpeed(BYTE address);
  // The class-setting dialog: the view's bridge (made on the first activation) shows its setting
  // and takes the transactions of clicked rows; command 32855 shows or hides the dialog.
  void ActivateClassSetup();
  // The view goes: the class-setting dialog turns to the view that stays active.
  void LeaveClassSetup();
  void SelectForClassSetup(std::uint32_t transaction);
  void BindClassSetupCommands();

  // ---- clipboard, drag and drop, exports and printing
  RowRangeSet& Selection() { return pager_.MutableSelection(); }
  void OnEditCopy();
  void OnEditPaste();
  bool CanPaste();
  // The paste command's state for a command that runs at once (a menu's key): a cached "no" is
  // checked with the clipboard itself.
  bool CanPasteNow();
  // The document takes pasted or dropped records (no capture feeds it).
  bool CanTakeRecords();
  // Appends the records of a private clipboard payload to the document under one undo point.
  bool PasteRecords(const std::vector<std::uint8_t>& payload);
  // Keeps the view's clipboard content when the view goes (a clipboard manager stores it).
  void FlushClipboardSource();
  void EmptyClipboardSource();
  // When the view closes with its document: when the clipboard holds this view's rows, asks
  // whether to keep them there (Yes keeps them, No withdraws them); asked once.
  void KeepOrEmptyClipboardSource();
  // Offers the selected rows as a drag source (copy only); false when nothing was dragged.
  bool DragSelectedRows();
  bool IsDraggingOut() const;
  void SaveRowsAsTextOrCsv(bool csv);
  void SaveSelectionAsBinary();
  // Print asks for the print options first (whose Preview button turns it into a preview);
  // the preview command shows the whole log at once with the detail style kept from the last
  // options; `toPdf` prints to that file without dialogs. The number of pages laid out (0 when
  // nothing was printed).
  int PrintRows(bool preview, const std::string& toPdf = {});

  // ---- search
  // Commands 32777-32779 and 32838/32839 (the dialog's posted find-forward and find-backward).
  void OnFindCommand(UINT command);
  // Runs the find dialog's search from the view's cursor and shows the outcome.
  void FindNext(bool backward);
  // The next (or previous) transaction like the criteria (token PID or 0, address, endpoint,
  // data flag, handshake PID or 0) from the start row (-1: from the search cursor); true on a hit.
  bool FindTransactionLike(bool forward, const BYTE criteria[5], std::int64_t startRow);
  const search::CFindResult& FindResult() const { return findResult_; }
  // The last outcome (0 hit, 1 not found, E_ABORT cancelled, another failure).
  HRESULT LastFindAnswer() const { return lastFindAnswer_; }

  // State for the program's tests and the frame.
  LogViewPager& Pager() { return pager_; }
  // The builder of the rows on screen (their texts as the screen draws them).
  IItemImageBuilder* RowImageBuilder() const { return builder_.Get(); }
  LogViewWindow* Window() const { return window_; }
  UsbDB::IUsbViewDatabase* ViewDatabase() const { return viewDb_.Get(); }
  // What the display settings, quick filter and statistics dialogs work on.
  UsbDB::IUsbDataBase* Database() const { return database_.Get(); }
  IMarkingList* Marks() const { return marks_.Get(); }
  IMarkingMapper* Mapper() const { return mapper_.Get(); }
  ViewDisplaySettings& DisplaySettings() { return settings_; }
  // Takes the parts of `edited` that the change bits name (1 filter, 2 font, 4 colours,
  // 8 advanced): the rows are built anew for a filter change, the fonts and colours set up
  // again for the others; false when the rows could not be built.
  static constexpr unsigned kDisplayChangeFilter = 1, kDisplayChangeFont = 2, kDisplayChangeColors = 4,
                            kDisplayChangeAdvanced = 8;
  bool ApplyDisplaySettings(const ViewDisplaySettings& edited, unsigned changes);
  // "__Kt_WmApplyFilter__" from the quick filter: its requests go into the view's filter.
  void OnApplyQuickFilter();
  bool IsDisabled() const { return disabled_; }
  bool IsReady() const { return ready_; }
  const std::array<int, kColumnCount>& ColumnWidths() const { return widths_; }
  int RefreshCount() const { return refreshes_; }
  // Steps of the prefetch job run so far (on the job thread).
  unsigned PrefetchStepCount() const { return prefetchSteps_.load(); }
  const std::string& StoragePath() const { return storagePath_; }
  ViewNotices& Notices() { return notices_; }
  const std::vector<SideMarker>& SideMarkers() const { return sideMarkers_; }

  // Messages the view shows (string id, formatted text, the message box's style): answered
  // elsewhere by a hook (tests); the answer of a question is true for Yes.
  using MessageHook = std::function<bool(UINT id, const std::string& text, long style)>;
  static void SetMessageHook(MessageHook hook);
  // Makes the menu bar of the log frame (the application's menus; none without it).
  using MenuBarMaker = std::function<wxMenuBar*(UINT id)>;
  static void SetMenuBarMaker(MenuBarMaker maker);
  // A menu bar of the application's menu resource `id` (null without one).
  static wxMenuBar* MakeMenuBar(UINT id);

 private:
  class X_IUsbEventSink;
  class X_IUsbEventSink_FromImageBuilder;
  class X_JobListEntry;
  class X_IMarkChangeCallback;
  friend class LogPrintout;
  friend struct ViewTransferState;
  void SetUpTransfers();

  CPelmorDoc* Doc() const;
  CChildFrame* ChildFrame() const;
  // A message or yes/no question, modal over `over` (the view when null). A message tells of a
  // failure (the error icon) unless `notice` says it tells of work done (the information icon).
  bool ShowMessage(UINT id, bool question = false, wxWindow* over = nullptr);
  bool ShowMessageText(UINT id, const std::string& text, bool question = false, wxWindow* over = nullptr,
                       bool notice = false);
  bool CreateViewDatabase(UsbDB::IUsbDataBase* database, const ViewFilterSettings& filter,
                          ComPtr<UsbDB::IUsbViewDatabase>* view, ComPtr<IStorage>* storage, std::string* path);
  // With keepRows, the finished rows of a log as its file holds it are kept beside its cache for
  // the next open with the same display filter.
  void ReleaseViewDatabase(bool keepRows = false);
  void StopPrefetchJob();
  void SetupFonts();
  int RunPrefetchJob();
  void PostPrefetch(int priority);
  void BindMessages();
  void StartLiveTimer();
  void OnLiveTimer();

  // PagerHost
  std::uint32_t RowCount() override;
  bool GetRow(std::uint32_t row, PagerRow* out) override;
  bool SetRowExpanded(std::uint32_t row, bool expanded) override;
  int BuildPage(bool fromTop, RowPosition position, PageState* out) override;
  void CommitPage() override;
  void DropPage() override;
  void ApplyScrollValues(const ScrollValues& values) override;
  void InvalidateRows(std::uint32_t first, std::uint32_t last) override;
  void PageChanged() override;
  void FocusChanged(std::int64_t row) override;

  // MouseSelectorHost
  bool RowAtPoint(int x, int y, std::uint32_t* row) override { return RowAtPoint(x, y, row, nullptr); }
  int ClientHeight() override;
  void SetMouseCapture(bool on) override;
  void SetAutoScrollTimer(bool on) override;
  void DragOut() override;

  class X_IJumpControl;
  bool ReadRow(std::uint32_t row, UsbDB::ViewRowRecord* record);
  bool ItemToRow(std::uint32_t item, std::uint32_t* row);
  void RunMarkDialog(std::int64_t row);
  void SelectRangeToNextMark(bool add);
  void SetJumpStatus(const std::string& text);
  TimeSpanIndicatorHost* TimeSpanHost() const;
  void BindTimeSpan();
  void BindInteraction();
  void BindMenuCommands();
  void OnTipTimer();
  void HideTip();
  bool QuickFilterItems(const wxPoint& point, std::vector<std::uint32_t>* codes);
  void BindSearchCommands();
  // lastRow -1: from the focus or the last result; else from the log's edge up to that row.
  HRESULT RunFindSearch(search::IUsbMatchingMethod* method, bool backward, std::int64_t lastRow,
                        search::CFindResult* out);
  void ShowFindOutcome(HRESULT answer, search::CFindResult& result);
  // The hits of the last search and their outline go; the next search starts from the focus row
  // (or the log's edge) instead of going on from the last hit.
  void DropSearchHits();
  void MoveFindDialogAway();
  // The floating buttons beside the transaction cell the mouse rests on (point in the view's
  // window).
  void UpdateFindButtons(const wxPoint& point);
  void RunFindButtonSearch(bool forward);
  class X_ISearchHost;

  LogViewWindow* window_ = nullptr;
  LogViewPager pager_{this};
  bool disabled_ = false;
  bool ready_ = false;
  ViewDisplaySettings settings_;
  ComPtr<UsbDB::IUsbDataBase> database_;
  ComPtr<UsbDB::IUsbViewDatabase> viewDb_;
  std::string storagePath_;
  ComPtr<IStorage> storage_;
  ViewFilterSettings viewFilter_;  // the display filter the view database was made with
  ComPtr<IItemImageBuilder> builder_;
  ComPtr<UsbDB::IDataByteFormatter> formatter_;
  ComPtr<UsbDB::IViewItemMapping> page_;
  ComPtr<UsbDB::IViewItemMapping> builtPage_;
  // The number of transactions the device scan must have scanned before the shown page (and the
  // page being built) stands as it will stay; 0 when the scan had caught up at its layout.
  ULONG pageScanGoal_ = 0;
  ULONG builtScanGoal_ = 0;
  ComPtr<IUsbDBSnapshot> initialSnapshot_;
  std::atomic<long> builderError_{0};
  ComPtr<IMarkingList> marks_;
  ComPtr<IMarkingMapper> mapper_;
  std::int64_t markCursor_ = -1;
  std::int64_t jumpItem_ = -1;
  ComPtr<IJobListController> jobs_;
  std::unique_ptr<X_IUsbEventSink> sink_;
  std::unique_ptr<X_IUsbEventSink_FromImageBuilder> builderSink_;
  std::unique_ptr<X_JobListEntry> job_;
  std::unique_ptr<X_IMarkChangeCallback> markSink_;
  bool initialized_ = false;
  // Who the view is among the views of an undo point, and which of its view databases.
  const std::uint64_t identity_;
  std::uint64_t generation_ = 0;
  ViewNotices notices_;
  std::atomic<pelmor::ui::HWND> windowHandle_{pelmor::ui::kNoWindow};
  std::mutex jobLock_;  // the database the prefetch job reads, held through each of its steps
  std::mutex noticeTargetLock_;  // the window capture failures are queued to, while it lives
  wxWindow* noticeTarget_ = nullptr;
  std::array<int, kColumnCount> widths_{};
  int fixedWidth_ = 0;
  int headerOffset_ = 0;  // how far the column header is scrolled to the left
  bool widthsChanged_ = false;
  wxTimer liveTimer_;
  bool liveTimerOn_ = false;
  bool followingCapture_ = false;  // a capture fed the document at the last look
  bool menuOpen_ = false;  // the row context menu is up
  DcPaintCache paintCache_;
  int refreshes_ = 0;
  std::atomic<unsigned> prefetchSteps_{0};
  std::vector<SideMarker> sideMarkers_;
  std::unique_ptr<RequestExpBtnManager> expandButtons_;
  ComPtr<IRequestExpBtnAssigner2> builtButtons_;
  class X_IHilightDataPacketSink;
  std::unique_ptr<X_IHilightDataPacketSink> detailSink_;
  std::unique_ptr<RequestDetailWndManager> details_;
  wxSize detailSize_{440, 300};
  int displayMethod_ = 1;
  ComPtr<search::IHilightItems> hilight_;
  SelectionOutline outline_;
  int hilightStyle_ = 0;
  wxTimer outlineTimer_;  // 2: 100 ms, the outline's animation
  wxTimer summaryTimer_;  // 1001: 500 ms one-shot, the device summary
  std::int64_t summaryRow_ = -1;

  // Interaction: mouse, marks, jumps, tooltip, context menu.
  MouseSelector mouse_{pager_, *this, MonotonicMs};
  static std::int64_t MonotonicMs();
  wxTimer dragTimer_;  // timer 3: auto-scroll while a drag is outside the rows
  TimeMarks timeMarks_;
  TimeDifference timeDifference_;
  std::int64_t lastTrigger_ = -1;
  std::int64_t pendingMarkKey_ = -1;
  std::string jumpStatus_;
  std::uint64_t timeOrigin_ = 0;
  std::uint64_t clickedTime_ = 0;
  std::unique_ptr<X_IJumpControl> jumpControl_;
  wxTimer tipTimer_;      // the mouse rests: the tooltip's text is built and shown
  wxTimer tipPopTimer_;   // the tooltip hides after 30 s
  wxPoint tipPoint_{-1, -1};
  wxRect tipRect_;
  std::string tipText_;
  wxWindow* tipWindow_ = nullptr;
  bool interactionBound_ = false;
  // The result of the last search (cursor and highlights), for the view database it was made on.
  search::CFindResult findResult_;
  UsbDB::IUsbViewDatabase* findResultView_ = nullptr;
  HRESULT lastFindAnswer_ = S_OK;
  std::shared_ptr<X_ISearchHost> searchHost_;
  search::ui::BtnFrame* findButtons_ = nullptr;
  wxTimer restTimer_;  // 1002: 500 ms after the mouse stopped, the floating buttons follow
  // Held while the view lives: the handlers bound to its window (which may outlive it) check it,
  // and its end takes the floating buttons away.
  std::shared_ptr<CPelmorView*> searchToken_;

  std::shared_ptr<ViewTransferState> transfer_;

  ComPtr<UsbDB::IClassSetupDlgBridge> classSetup_;

  wxDECLARE_DYNAMIC_CLASS(CPelmorView);
};

class wxPageSetupDialogData;
// The paper and orientation chosen with File > Print Setup (the document manager's), kept for
// the session: printing, the print preview and printing to PDF use them (A4 portrait while none
// was chosen).
wxPageSetupDialogData& PrintPageSetup();
