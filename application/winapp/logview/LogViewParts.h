// The parts of the log view that other threads and objects call: the sinks of the view
// database and of the image builder, the prefetch job and the mark observer. The sinks only
// post to the view's window; everything else runs on the UI thread.
#pragma once

#include "application/winapp/logdoc/ui/DlgChoiceMarkNo.h"
#include "application/winapp/logview/LogView.h"

#include <functional>

// Walks the row images of a page in order, each with its row frame (the columns up to "time")
// and the frame's row record; the frame is null when the row has none or its record does not
// read. The walk stops when `visit` answers false.
using RowFrameVisitor = std::function<bool(IItemImage* row, IItemImage* frame, const UsbDB::ViewRowRecord& record)>;
HRESULT ForEachRowFrame(UsbDB::IViewItemMapping* page, const RowFrameVisitor& visit);

// The registered messages of the view.
struct LogViewMessages {
  UINT event;          // "_KT_ViewDataBase_Notification_Event_"
  UINT error;          // "_KT_ViewDataBase_Notification_Error_"
  UINT builderError;   // "_KT_ImageBuilder_Notification_Error_"
  UINT rebuildRedraw;  // "_KT_RebuildAndRedrawCurrentView_"
  UINT renew;          // "_KT_RenewView_"
  UINT headerChanges;  // "__KTItemHeaderChanges__"
};
const LogViewMessages& ViewMessages();

// Posts the view database's notices; called on the job thread.
class CPelmorView::X_IUsbEventSink final : public pelmor::sdk::IUsbEventSink {
 public:
  explicit X_IUsbEventSink(CPelmorView* view) : view_(view) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  void OnEvent(DWORD type, DWORD) override { view_->notices_.Raise(type); }
  void OnFailure(HRESULT code) override;

 private:
  CPelmorView* view_;
};

class CPelmorView::X_IUsbEventSink_FromImageBuilder final : public pelmor::sdk::IUsbEventSink {
 public:
  explicit X_IUsbEventSink_FromImageBuilder(CPelmorView* view) : view_(view) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  void OnEvent(DWORD, DWORD) override {}
  void OnFailure(HRESULT) override;

 private:
  CPelmorView* view_;
};

class CPelmorView::X_JobListEntry final : public JobListEntry {
 public:
  explicit X_JobListEntry(CPelmorView* view) : view_(view) {}
  int Run() override { return view_->RunPrefetchJob(); }

 private:
  CPelmorView* view_;
};

class CPelmorView::X_IMarkChangeCallback final : public IMarkChangeCallback {
 public:
  explicit X_IMarkChangeCallback(CPelmorView* view) : view_(view) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  void SetMark(ULONG, ULONG) override { view_->MapMarks(), view_->UpdateSideBar(); }
  void RemoveMark(ULONG) override { view_->MapMarks(), view_->UpdateSideBar(); }

 private:
  CPelmorView* view_;
};

// What the detail windows ask of the view.
class CPelmorView::X_IHilightDataPacketSink final : public IHilightDataPacketSink {
 public:
  explicit X_IHilightDataPacketSink(CPelmorView* view) : view_(view) {}
  HRESULT HilightDataPacket(ULONG transaction, ULONG* row) override { return view_->RowOfTransaction(transaction, row); }
  HRESULT ShowHilightItems(const std::vector<DataSpan>& spans) override {
    view_->ShowHilightSpans(spans);
    return S_OK;
  }
  HRESULT ActivateViewFrame(bool active) override { return view_->ActivateViewFrame(active); }
  HRESULT JumpToRequest(ULONG key, bool forward, bool force, const wxRect& rect) override {
    return view_->JumpToRequest(key, forward, force, rect);
  }

 private:
  CPelmorView* view_;
};

// The mark jump entry the mark chooser calls.
class CPelmorView::X_IJumpControl final : public IJumpControl {
 public:
  explicit X_IJumpControl(CPelmorView* view) : view_(view) {}
  void JumpToMark(LONG mark) override { view_->JumpToMark(mark); }

 private:
  CPelmorView* view_;
};
