// The view's creation, its view database (made, built, reset, released) and its destruction.
#include <unistd.h>

#include <memory>
#include <wx/app.h>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/foundation/ui/ChildFrame.h"
#include "application/winapp/foundation/ui/MessageBox.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/logview/LogViewParts.h"
#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/search/ui/BtnFrame.h"
#include "application/winapp/usbdb/database/UsbDbQuantum.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/viewdb/UsbViewDatabase.h"
#include "platform/com/bstr.h"
#include "platform/ui/resources.h"
#include "platform/ui/toolkit_windows.h"
#include "platform/win/report.h"

wxIMPLEMENT_DYNAMIC_CLASS(CPelmorView, wxView);

namespace {
constexpr char kSource[] = "LogView_structure.cpp";
CPelmorView::MessageHook g_messageHook;
CPelmorView::MenuBarMaker g_menuBarMaker;
constexpr int kMenuLogFrame = 129;
}  // namespace

void CPelmorView::SetMessageHook(MessageHook hook) { g_messageHook = std::move(hook); }
void CPelmorView::SetMenuBarMaker(MenuBarMaker maker) { g_menuBarMaker = std::move(maker); }
wxMenuBar* CPelmorView::MakeMenuBar(UINT id) { return g_menuBarMaker ? g_menuBarMaker(id) : nullptr; }

bool CPelmorView::ShowMessage(UINT id, bool question, wxWindow* over) {
  return ShowMessageText(id, pelmor::ui::LoadResourceString(id), question, over);
}

bool CPelmorView::ShowMessageText(UINT id, const std::string& text, bool question, wxWindow* over, bool notice) {
  const long style = question ? wxYES_NO | wxICON_QUESTION : wxOK | (notice ? wxICON_INFORMATION : wxICON_ERROR);
  if (g_messageHook) return g_messageHook(id, text, style);
  wxWindow* parent = over ? over : window_ ? static_cast<wxWindow*>(window_) : nullptr;
  const int answer = ShowMessageBox(parent, MessageText(text), wxTheApp->GetAppDisplayName(), style);
  return !question || answer == wxYES;
}

namespace {
std::uint64_t NextViewIdentity() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

CPelmorView::CPelmorView() : identity_(NextViewIdentity()) {
  sink_ = std::make_unique<X_IUsbEventSink>(this);
  builderSink_ = std::make_unique<X_IUsbEventSink_FromImageBuilder>(this);
  job_ = std::make_unique<X_JobListEntry>(this);
  markSink_ = std::make_unique<X_IMarkChangeCallback>(this);
  widths_ = ClampColumnWidths({});
  liveTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnLiveTimer(); });
}

CPelmorView::~CPelmorView() {
  liveTimer_.Stop();
  dragTimer_.Stop();
  tipTimer_.Stop();
  tipPopTimer_.Stop();
  notices_.SetTarget(pelmor::ui::kNoWindow, 0);
  {
    std::lock_guard<std::mutex> hold(noticeTargetLock_);
    noticeTarget_ = nullptr;
  }
  ReleaseViewDatabase();
  StopPrefetchJob();
  if (window_) window_->Detach();
  LeaveClassSetup();
}

void CPelmorView::OnWindowDestroyed() {
  for (wxTimer* timer : {&liveTimer_, &dragTimer_, &tipTimer_, &outlineTimer_, &summaryTimer_, &restTimer_})
    timer->Stop();
  HideTip();
  notices_.SetTarget(pelmor::ui::kNoWindow, 0);
  {
    std::lock_guard<std::mutex> hold(noticeTargetLock_);
    noticeTarget_ = nullptr;
  }
  windowHandle_ = pelmor::ui::kNoWindow;
  if (findButtons_) findButtons_->Destroy();
  findButtons_ = nullptr;
  window_ = nullptr;
}

CPelmorDoc* CPelmorView::Doc() const { return dynamic_cast<CPelmorDoc*>(GetDocument()); }

CChildFrame* CPelmorView::ChildFrame() const { return dynamic_cast<CChildFrame*>(GetFrame()); }

bool CPelmorView::OnCreate(wxDocument* doc, long) {
  // The top window is whichever top-level window the toolkit names (a dialog, once the main frame
  // is gone): asked with dynamic_cast, as wxDynamicCast first casts to the asked type.
  auto* parent = dynamic_cast<wxMDIParentFrame*>(wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
  if (!parent) return false;
  auto* frame = new CChildFrame(doc, this, parent, wxID_ANY, doc->GetUserReadableName());
  if (wxMenuBar* bar = g_menuBarMaker ? g_menuBarMaker(kMenuLogFrame) : nullptr)
    frame->SetMenuBar(bar);
  window_ = new LogViewWindow(frame, this);
  frame->SetViewWindow(window_);
  SetFrame(frame);
  windowHandle_ = pelmor::ui::AttachWindowHandle(window_);
  notices_.SetTarget(windowHandle_, ViewMessages().event);
  BindMessages();
  SetupDetails();
  BindInteraction();
  BindTimeSpan();
  SetUpTransfers();
  frame->Show(true);
  // The new tab gets its size now: anything that draws the frame at once before the main loop
  // lays it out (a status pane's new text) would draw the tab row with negative sizes.
  pelmor::ui::LayOutNow(parent);
  // The document is read after the view is made: the view database follows once it is. A log
  // without its database has nothing to show yet: an opened one updates its views once read, and
  // a new one whose making failed (its message box's loop runs this call) goes with its view.
  window_->CallAfter([this] {
    CPelmorDoc* doc = Doc();
    if (!initialized_ && (!doc || doc->Core().Database())) OnInitialUpdate();
  });
  return true;
}

void CPelmorView::OnInitialUpdate() {
  initialized_ = true;
  LoadColumnWidths();
  RegisterImageBuilderClasses();
  if (FAILED(CreateComponentInstance(CLSID_ImageBuilderForDisplay, nullptr, 1, IItemImageBuilder::iid,
                                     builder_.PutVoid())) ||
      !builder_) {
    ReportInternalError(kSource, __LINE__);
    disabled_ = true;
    return;
  }
  if (UsbDB::CreateDataByteFormatterAscii(&formatter_)) builder_->SetDataFormatter(formatter_.Get());
  ApplyColumnWidths();
  CreateMarkingMapper(&mapper_);
  if (BuildViewDatabase()) {
    builder_->SetEventSink(builderSink_.get());
    RefreshAtTopRow();
  } else {
    disabled_ = true;
    ShowMessage(kIdsViewNotMade);
  }
}

bool CPelmorView::CreateViewDatabase(UsbDB::IUsbDataBase* database, const ViewFilterSettings& filter,
                                     ComPtr<UsbDB::IUsbViewDatabase>* view, ComPtr<IStorage>* storage,
                                     std::string* path) {
  using namespace UsbDB;
  RegisterUsbViewDatabaseClass();
  if (FAILED(CreateComponentInstance(::CLSID_UsbViewDatabase, nullptr, 1, IUsbViewDatabase::iid, view->PutVoid())) ||
      !*view)
    return false;
  if (!MakeTempFileName(path, "kvv")) return false;
  const std::u16string name = pelmor::Utf8ToUtf16(*path);
  if (FAILED(CreateStorageFile(name.c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, storage->ReleaseAndGetAddressOf()))) {
    ::unlink(path->c_str());
    return false;
  }
  auto fail = [&] {
    view->Reset();
    storage->Reset();
    ::unlink(path->c_str());
    return false;
  };
  if (FAILED((*view)->Open(database, storage->Get(), nullptr))) return fail();
  const bool hides = filter.HideIdleSOF || filter.HideInNakTransaction || filter.HideOutSetupNakTransaction ||
                     filter.HidePingNakTransaction || filter.ShowSetupOnly || !filter.AddrEndp.AllSelected();
  ComPtr<IUsbItemFilter> source;
  if (!(hides ? CreateUsbItemFilter(&source, database, filter) : CreateUsbItemNoFilter(&source, database)))
    return fail();
  (*view)->SetItemFilter(source.Get());
  ComPtr<IUsbViewItemComposer> composer;
  if (FAILED(CreateComponentInstance(::CLSID_UsbViewItemComposer, nullptr, 1, IUsbViewItemComposer::iid,
                                     composer.PutVoid())) ||
      !composer)
    return fail();
  if (FAILED(composer->Init(database, filter.ReduceRepeatingNak != 0))) return fail();
  (*view)->SetComposer(composer.Get());
  return true;
}

bool CPelmorView::BuildViewDatabase() {
  CPelmorDoc* doc = Doc();
  if (!doc || !doc->Core().Database()) return false;
  ComPtr<IJobListController> jobs;
  if (!GetJobListController(4, -1, &jobs)) return false;
  jobs_ = jobs;
  ComPtr<UsbDB::IUsbViewDatabase> view;
  ComPtr<IStorage> storage;
  std::string path;
  if (!CreateViewDatabase(doc->Core().Database(), settings_.filter, std::addressof(view), std::addressof(storage), &path)) return false;
  // A log reopened with its cache shows the rows kept there at its last close, when they were
  // made with the same display filter over the same records; else they are made again.
  ComPtr<IStorage> cache;
  if (const auto stamp = doc->Core().KeptRowsStamp(settings_.filter);
      !stamp.empty() && doc->Core().Database()->GetStorage(&cache) == S_OK && cache &&
      FAILED(static_cast<UsbDB::UsbViewDatabase*>(view.Get())->RestoreState(cache.Get(), stamp))) {
    view->Close();
    view.Reset();
    storage.Reset();
    ::unlink(path.c_str());
    if (!CreateViewDatabase(doc->Core().Database(), settings_.filter, std::addressof(view), std::addressof(storage),
                            &path))
      return false;
  }

  builderError_ = 0;
  disabled_ = false;
  pager_.Reset();
  FollowEndWhileCapturing(true);
  markCursor_ = jumpItem_ = -1;
  liveTimerOn_ = false;
  liveTimer_.Stop();

  ReleaseViewDatabase();
  {
    std::lock_guard<std::mutex> hold(jobLock_);
    database_ = doc->Core().Database();
  }
  viewDb_ = view;
  ++generation_;
  storage_ = storage;
  storagePath_ = path;
  viewFilter_ = settings_.filter;
  initialSnapshot_.Reset();
  viewDb_->CreateSnapshot(&initialSnapshot_);
  viewDb_->Start(UsbDB::GetVDBQuantum(), sink_.get());

  marks_ = doc->Core().Marks();
  if (marks_) marks_->Advise(markSink_.get(), true);
  MapMarks();
  SetupFonts();
  if (hilight_) SetHilight(nullptr, true);  // rows of the old view database
  ready_ = true;
  UpdateSideBar();
  // The scan ahead for devices starts with the rows: rows kept beside the cache at the last close
  // come whole, with no notice of new rows that would start it.
  PostPrefetch(0);
  return true;
}

bool CPelmorView::ResetViewState() {
  DropDetailsFromRow(0);
  DropSearchHits();
  builderError_ = 0;
  disabled_ = false;
  pager_.Reset();
  FollowEndWhileCapturing(true);
  markCursor_ = jumpItem_ = -1;
  liveTimerOn_ = false;
  liveTimer_.Stop();
  page_.Reset();
  builtPage_.Reset();
  ++generation_;
  bool ok = true;
  if (viewDb_) {
    ok = viewDb_->Clear() == S_OK;
    initialSnapshot_.Reset();
    viewDb_->CreateSnapshot(&initialSnapshot_);
  }
  if (builder_) builder_->SetTimeOrigin(0, 0);
  timeOrigin_ = 0;
  timeMarks_.Reset();
  lastTrigger_ = -1;
  mouse_.Cancel();
  if (window_) window_->Canvas()->Refresh();
  return ok;
}

// The prefetch job goes for good, as the view itself does. A step that was running when the
// view database went asked to run again and is queued anew; without its database it returns at
// once, so the wait here is short.
void CPelmorView::StopPrefetchJob() {
  if (jobs_) jobs_->Cancel(job_.get());
}

// Everything of the view database goes; its temp file is deleted.
void CPelmorView::ReleaseViewDatabase(bool keepRows) {
  if (jobs_) jobs_->Remove(job_.get());
  if (marks_) marks_->Advise(markSink_.get(), false);
  marks_.Reset();
  page_.Reset();
  builtPage_.Reset();
  initialSnapshot_.Reset();
  if (viewDb_) {
    viewDb_->Start(0xFFFFFFFF, nullptr);
    CPelmorDoc* doc = keepRows ? Doc() : nullptr;
    ComPtr<IStorage> cache;
    if (doc && database_ && database_->GetStorage(&cache) == S_OK && cache)
      if (const auto stamp = doc->Core().KeptRowsStamp(viewFilter_); !stamp.empty())
        static_cast<UsbDB::UsbViewDatabase*>(viewDb_.Get())->SaveState(cache.Get(), stamp);
    viewDb_->Close();
  }
  viewDb_.Reset();
  {
    std::lock_guard<std::mutex> hold(jobLock_);
    database_.Reset();
  }
  storage_.Reset();
  if (!storagePath_.empty()) ::unlink(storagePath_.c_str());
  storagePath_.clear();
}

void CPelmorView::OnReleaseData() {
  if (builder_) builder_->SetEventSink(nullptr);
  ReleaseViewDatabase(true);
  StopPrefetchJob();
  jobs_.Reset();
  builder_.Reset();
  ready_ = false;
}

bool CPelmorView::OnClose(bool deleteWindow) {
  if (!wxView::OnClose(deleteWindow)) return false;
  liveTimer_.Stop();
  notices_.SetTarget(pelmor::ui::kNoWindow, 0);
  {
    std::lock_guard<std::mutex> hold(noticeTargetLock_);
    noticeTarget_ = nullptr;
  }
  windowHandle_ = pelmor::ui::kNoWindow;
  SaveColumnWidths();
  // Asked once the framework's closing of the document is through (it closes it again from the
  // view's close, and a question's loop in between would run the document's queued work).
  KeepOrEmptyClipboardSource();
  FlushClipboardSource();
  OnReleaseData();
  Activate(false);  // the child frame goes with the view
  return true;
}
