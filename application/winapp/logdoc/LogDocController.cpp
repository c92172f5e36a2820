// The log document as the target of a capture run: the controller part a run drives, connecting
// the packet database to the run's queue, the marker between appended captures, disconnecting,
// and the stamp of a repeat segment.
#include <cstdio>
#include <mutex>
#include <string>

#include "application/winapp/capture/CaptureQueue.h"
#include "application/winapp/capture/LogDevice.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/logdoc/DatePictures.h"
#include "application/winapp/logdoc/LogDocument.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "platform/ui/resources.h"
#include "platform/win/report.h"

namespace {

std::atomic<std::int32_t> g_captureLimitMB{2048};

// The marker put between an earlier capture and an appended one: bus event 1.
constexpr BYTE kStartMarker[2] = {0x01, 0x01};
constexpr WORD kStartMarkerCode = 1;

constexpr UINT kIdsDatePicture = 62448;
constexpr UINT kIdsTimePicture = 62778;

}  // namespace

// The controller part: counted on its own. The document keeps it until the document goes; a run
// may hold it longer, and then it answers false to everything. The last release of the run's
// references clears the document's handed-out state.
class CPelmorDocCore::ControllerPart final : public IDocControllerFromLC {
 public:
  explicit ControllerPart(CPelmorDocCore* doc) : doc_(doc) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IDocControllerFromLC::iid) {
      *out = static_cast<IDocControllerFromLC*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    bool gone = false;
    ULONG n = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      n = --count_;
      if (n == 0) {
        if (doc_)
          doc_->controllerHandedOut_ = false;
        else
          gone = true;
      }
    }
    if (gone) delete this;
    return n;
  }

  bool Connect(std::int32_t mode, bool reset, IPacketStreamQueue* queue, INotifyLimitation* limitation,
               IDocumentReady* ready) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!doc_ || doc_->connectMode_.load() != 0) return false;
    if (std::this_thread::get_id() == doc_->controller_.creator)
      return doc_->DoConnect(mode, reset, queue, limitation, ready);
    // The work holds the part and the run's objects until it has run on the document's thread.
    ComPtr<ControllerPart> self(this);
    ComPtr<IPacketStreamQueue> q(queue);
    ComPtr<INotifyLimitation> l(limitation);
    ComPtr<IDocumentReady> r(ready);
    doc_->ui_->RunOnUiThread([self, mode, reset, q, l, r] { self->ConnectOnUiThread(mode, reset, q.Get(), l.Get(), r.Get()); });
    return true;
  }

  bool Disconnect(bool clearModified) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return doc_ ? doc_->Disconnect(clearModified) : true;
  }

  bool SetLogDeviceEntry(const LogDeviceInfo* entry) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!doc_) return false;
    doc_->captureTrigger_ = entry ? entry->trigger : nullptr;
    return true;
  }

  bool ShowFrames(bool restore) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!doc_) return false;
    doc_->ui_->PostNotification(restore ? kNotifyRestoreFrames : kNotifyMinimiseFrames);
    return true;
  }

  bool SetStartTime(const SYSTEMTIME* time, std::uint32_t sequence) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!doc_ || !time) return false;
    if (std::this_thread::get_id() == doc_->controller_.creator) return doc_->ApplyStartTime(*time, sequence);
    ComPtr<ControllerPart> self(this);
    const SYSTEMTIME t = *time;
    doc_->ui_->RunOnUiThread([self, t, sequence] {
      std::lock_guard<std::recursive_mutex> l(self->mutex_);
      if (self->doc_) self->doc_->ApplyStartTime(t, sequence);
    });
    return true;
  }

  void UpdateStatusText() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string text;
    if (doc_ && doc_->GetStatusText(&text)) doc_->ui_->ShowStatusText(text);
  }

  // The document goes: the part answers false from now on, and is deleted at once when no run
  // holds it.
  void Detach() {
    bool gone = false;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      doc_ = nullptr;
      gone = count_ == 0;
    }
    if (gone) delete this;
  }

 private:
  ~ControllerPart() = default;

  void ConnectOnUiThread(std::int32_t mode, bool reset, IPacketStreamQueue* queue, INotifyLimitation* limitation,
                         IDocumentReady* ready) {
    ComPtr<ILogController> controller;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (!doc_) return;
      if (doc_->connectMode_.load() == 0 && doc_->DoConnect(mode, reset, queue, limitation, ready)) return;
      controller = doc_->logController_;
    }
    // The run cannot feed this document: stop it rather than capture into nothing (the stop
    // waits for the worker, so no lock is held).
    if (controller && controller->IsRunning()) controller->Stop(false);
    PELMOR_REPORT_INTERNAL_ERROR();
  }

  std::recursive_mutex mutex_;
  std::atomic<ULONG> count_{0};
  CPelmorDocCore* doc_;
};

CPelmorDocCore::ControllerSlot::ControllerSlot() : creator(std::this_thread::get_id()) {}

CPelmorDocCore::ControllerSlot::~ControllerSlot() {
  if (part) part->Detach();
}

void CPelmorDocCore::SetCaptureSizeLimit(std::int32_t megabytes) { g_captureLimitMB = megabytes; }

bool CPelmorDocCore::GetCaptureController(IDocControllerFromLC** out) {
  if (!out) return false;
  if (!controller_.part) controller_.part = new ControllerPart(this);
  controllerHandedOut_ = true;
  controller_.part->AddRef();
  *out = controller_.part;
  return true;
}

bool CPelmorDocCore::DoConnect(std::int32_t mode, bool reset, IPacketStreamQueue* queue, INotifyLimitation* limitation,
                               IDocumentReady* ready) {
  if (!db_ || !ready) return false;
  if (reset && !ClearLogData()) return false;
  if (mode == 1) {
    if (!queue || !SaveUndoPoint(true)) return false;
    backlogShown_ = false;
    const std::int32_t mb = g_captureLimitMB.load();
    const ULONGLONG limit = mb > 0 ? static_cast<ULONGLONG>(mb) * 1048576u : ~0ULL;
    db_->SetByteLimit(static_cast<ULONG>(limit), static_cast<ULONG>(limit >> 32), limitation);
    db_->SetStreamQueue(queue);
    db_->SetItemCountNotice(TRUE);
    // An appended capture starts behind a marker, unless the log already ends with one.
    ULONG items = 0;
    if (db_->GetItemCount(&items) == S_OK && items > 0) {
      bool endsWithMarker = false;
      ComPtr<UsbDB::IUsbItem> item;
      ULONG kind = 0, eventIndex = 0;
      if (db_->GetItem(items - 1, &item) == S_OK && item->GetKind(&kind) == S_OK && kind == UsbDB::kItemEvent &&
          item->GetEventIndex(&eventIndex) == S_OK) {
        ComPtr<UsbDB::IUsbEvent> event;
        WORD code = 0;
        endsWithMarker = db_->GetEvent(eventIndex, &event) == S_OK && event->GetCode(&code) == S_OK &&
                         code == kStartMarkerCode;
      }
      if (!endsWithMarker) {
        ComPtr<IMemoryStream> marker;
        if (!CreateMemoryStreamOnBytes(kStartMarker, sizeof kStartMarker, &marker) ||
            !queue->PushStream(marker.Get()))
          PELMOR_REPORT_INTERNAL_ERROR();
      }
    }
  }
  ComPtr<UsbDB::INotifyQueueUpdate> consumer;
  if (db_->QueryInterface(UsbDB::INotifyQueueUpdate::iid, consumer.PutVoid()) != S_OK) return false;
  firstDataPending_ = true;
  holdsLogFile_ = false;  // the capture's records go into the database from now on
  connectMode_ = mode;
  connected_ = mode != 0;
  if (ready->DocumentReady(consumer.Get())) return true;
  // The run is stopping already: the database keeps looking at the queue by itself until the
  // remaining chunks are taken.
  db_->SetIdleCheck(TRUE);
  connectMode_ = 0;
  connected_ = false;
  return true;
}

bool CPelmorDocCore::Disconnect(bool clearModified) {
  if (db_) {
    db_->SetItemCountNotice(FALSE);
    db_->SetByteLimit(0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
    db_->SetStreamQueue(nullptr);
    db_->SetIdleCheck(FALSE);
  }
  connectMode_ = 0;
  connected_ = false;
  if (clearModified) SetModifiedFlag(false);
  return true;
}

bool CPelmorDocCore::ApplyStartTime(const SYSTEMTIME& time, std::uint32_t sequence) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "[%ld]", static_cast<long>(sequence));
  std::string title = baseTitle_;
  if (!title.empty() && title.back() == ']') {
    const std::size_t open = title.rfind('[');
    title = open == std::string::npos ? std::string() : title.substr(0, open);
  }
  SetBaseTitle(title + suffix);
  std::string datePicture = pelmor::ui::LoadResourceString(kIdsDatePicture);
  std::string timePicture = pelmor::ui::LoadResourceString(kIdsTimePicture);
  if (datePicture.empty()) datePicture = kDefaultDatePicture;
  if (timePicture.empty()) timePicture = kDefaultTimePicture;
  SetCommentText(FormatDatePicture(time, datePicture) + " " + FormatTimePicture(time, timePicture));
  ui_->TitleChanged();
  return true;
}
