// Request details of the view: the expand buttons over the request rows and what their clicks
// open.
#include "application/winapp/logview/LogViewParts.h"
#include "application/winapp/render/ImageBuilder.h"
#include "platform/ui/messages.h"
#include "platform/win/report.h"

namespace {
constexpr char kSource[] = "LogView_details.cpp";
}  // namespace

void CPelmorView::SetupDetails() {
  if (!window_) return;
  wxWindow* canvas = window_->Canvas();
  expandButtons_ = std::make_unique<RequestExpBtnManager>(canvas);
  canvas->Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent& e) {
        if (const int id = ExpandButtonControlId(e.GetId())) OnExpandButtonCommand(id);
      },
      pelmor::ui::WxCommandId(kFirstExpandButtonId), pelmor::ui::WxCommandId(kLastExpandButtonId));
}

IRequestExpBtnAssigner2* CPelmorView::NewButtonSet() {
  builtButtons_.Reset();
  if (!expandButtons_ || !expandButtons_->CreateAssigner(&builtButtons_)) return nullptr;
  return builtButtons_.Get();
}

void CPelmorView::CommitButtonSet(bool dropped) {
  if (!expandButtons_) return;
  ComPtr<IRequestExpBtnAssigner2> set = builtButtons_;
  builtButtons_.Reset();
  if (dropped || !set) {
    set.Reset();
    if (!expandButtons_->CreateAssigner(&set)) return;
  }
  if (!expandButtons_->Commit(set.Get())) ReportInternalError(kSource, __LINE__);
}

void CPelmorView::OnExpandButtonCommand(int id) {
  if (!expandButtons_ || !viewDb_) return;
  ComPtr<IUnknown> key;
  ImageRect rect{};
  if (!expandButtons_->FindButton(id, &key, &rect)) return;
  ComPtr<UsbDB::IUsbViewItem> item;
  UsbDB::ViewRowRecord row{};
  if (!key || FAILED(key->QueryInterface(UsbDB::IUsbViewItem::iid, item.PutVoid())) || !item ||
      FAILED(item->GetRecord(&row)))
    return;
}
