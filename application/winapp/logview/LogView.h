// The log view: the owner-drawn, scrolling view of one log document's rows. Each view owns a
// view database (the document's items filtered and folded into rows, built by a job in time
// slices), lays out only the rows that cover its window and draws them through the display
// image builder. One file per feature: structure (creation, view database), live (notices,
// update hints, following the end, prefetch job), layout (pages, scroll bar, size), keys (keys
// and wheel), drawing (paint, fonts, columns) and side bar (markers of marks and events).
#pragma once

#include <wx/docview.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/winapp/logdoc/MarkingList.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/logview/LogViewPager.h"
#include "application/winapp/render/DcPainter.h"
#include "application/winapp/render/ViewDisplaySettings.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/records/JobList.h"
#include "application/winapp/viewdb/ViewItemMapping.h"
#include "platform/com/comptr.h"
#include "platform/ui/messages.h"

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

// The window of the view: the drawing area and, beside it, the strip the extended scroll bar
// (id 32753, all four extra buttons) lies over.
class LogViewWindow : public wxWindow {
 public:
  static constexpr UINT kScrollBarId = 32753;
  static constexpr int kScrollBarButtons = 15;

  LogViewWindow(wxWindow* parent, CPelmorView* view);
  wxWindow* Canvas() const { return canvas_; }
  CScrollBarEx* Bar() const { return bar_; }
  void Detach() { view_ = nullptr; }

 private:
  CPelmorView* view_;
  wxWindow* canvas_;
  wxWindow* strip_;
  CScrollBarEx* bar_;
};

class CPelmorView : public wxView, public IDocView, private PagerHost {
 public:
  CPelmorView();
  ~CPelmorView() override;

  // ---- structure
  bool OnCreate(wxDocument* doc, long flags) override;
  void OnInitialUpdate();
  bool OnClose(bool deleteWindow) override;
  bool BuildViewDatabase();
  bool ResetViewState();
  void OnReleaseData();
  // The document is about to drop its data: the view lets go of it first.
  void OnClosingDocument() override { OnReleaseData(); }

  // ---- live
  void OnUpdate(wxView* sender, wxObject* hint) override;
  void OnNewRows();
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
  void OnMouseWheel(int delta) { pager_.OnWheel(delta); }
  bool OnKeyDown(int keyCode, bool shift, bool ctrl);
  void OnSize();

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

  // State for the program's tests and the frame.
  LogViewPager& Pager() { return pager_; }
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
  const std::string& StoragePath() const { return storagePath_; }
  ViewNotices& Notices() { return notices_; }
  const std::vector<SideMarker>& SideMarkers() const { return sideMarkers_; }

  // Messages the view shows (string id, formatted text, yes/no question): answered elsewhere
  // by a hook (tests); the answer of a question is true for Yes.
  using MessageHook = std::function<bool(UINT id, const std::string& text, bool question)>;
  static void SetMessageHook(MessageHook hook);
  // Makes the menu bar of the log frame (the application's menus; none without it).
  using MenuBarMaker = std::function<wxMenuBar*(UINT id)>;
  static void SetMenuBarMaker(MenuBarMaker maker);

 private:
  class X_IUsbEventSink;
  class X_IUsbEventSink_FromImageBuilder;
  class X_JobListEntry;
  class X_IMarkChangeCallback;

  CPelmorDoc* Doc() const;
  CChildFrame* ChildFrame() const;
  bool ShowMessage(UINT id, bool question = false);
  bool ShowMessageText(UINT id, const std::string& text, bool question = false);
  bool CreateViewDatabase(UsbDB::IUsbDataBase* database, const ViewFilterSettings& filter,
                          ComPtr<UsbDB::IUsbViewDatabase>* view, ComPtr<IStorage>* storage, std::string* path);
  void ReleaseViewDatabase();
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

  LogViewWindow* window_ = nullptr;
  LogViewPager pager_{this};
  bool disabled_ = false;
  bool ready_ = false;
  ViewDisplaySettings settings_;
  ComPtr<UsbDB::IUsbDataBase> database_;
  ComPtr<UsbDB::IUsbViewDatabase> viewDb_;
  std::string storagePath_;
  ComPtr<IStorage> storage_;
  ComPtr<IItemImageBuilder> builder_;
  ComPtr<UsbDB::IDataByteFormatter> formatter_;
  ComPtr<UsbDB::IViewItemMapping> page_;
  ComPtr<UsbDB::IViewItemMapping> builtPage_;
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
  std::mutex jobLock_;  // the database as the prefetch job reads it
  std::mutex noticeTargetLock_;  // the window capture failures are queued to, while it lives
  wxWindow* noticeTarget_ = nullptr;
  std::array<int, kColumnCount> widths_{};
  int fixedWidth_ = 0;
  bool widthsChanged_ = false;
  wxTimer liveTimer_;
  bool liveTimerOn_ = false;
  DcPaintCache paintCache_;
  int refreshes_ = 0;
  std::vector<SideMarker> sideMarkers_;

  wxDECLARE_DYNAMIC_CLASS(CPelmorView);
};
