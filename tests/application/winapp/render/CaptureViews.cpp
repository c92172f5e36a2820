#include "tests/application/winapp/render/CaptureViews.h"

#include <atomic>
#include <filesystem>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/viewdb/UsbViewDatabase.h"
#include "platform/storage/storage.h"
#include "platform/win/tick.h"

namespace render_test {

using namespace UsbDB;

namespace {

class ShowEverything : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbItemFilter {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<ShowEverything, IUsbItemFilter, IUnknown>::Find(this, iid); }
  HRESULT IsHidden(IUsbItem*) override { return S_OK; }
};

}  // namespace

CaptureViews::CaptureViews(std::span<const std::uint8_t> records, bool showEverything) : bytes_(records.begin(), records.end()) {
  std::filesystem::create_directories(PELMOR_TEST_TMP);
  SetCaptureTempSettings(false, PELMOR_TEST_TMP "/");
  RegisterUsbDataBaseClass();
  InstallDeviceClassScanner();
  // Request summaries come from the shipped descriptions, loaded once for the program.
  static const bool described = DescParse::LoadDescription(std::string(PELMOR_BIN_DIR) + "/data",
                                                           DescParse::kLanguageDefault, DescParse::kRootDescriptionName);
  (void)described;
  const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE;
  if (FAILED(StgCreateDocfile(nullptr, mode, 0, &root_)) || FAILED(StgCreateDocfile(nullptr, mode, 0, &viewRoot_)))
    return;
  if (FAILED(CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, IUsbDataBase::iid, db_.PutVoid()))) return;
  ComPtr<IMemoryStream> stream;
  if (bytes_.empty()) {
    if (!CreateMemoryStream(&stream)) return;
    stream->Reserve(16);
  } else if (!CreateMemoryStreamOnBytes(bytes_.data(), static_cast<ULONG>(bytes_.size()), &stream)) {
    return;
  }
  if (FAILED(db_->Open(stream.Get(), root_.Get(), nullptr))) return;
  db_->SuspendJob(TRUE);
  for (int guard = 0; guard < 1000000; ++guard) {
    BOOL more = FALSE;
    const HRESULT hr = db_->ProcessInput(1000, &more);
    if (FAILED(hr)) return;
    if (hr == S_FALSE && !more) break;
  }
  if (!CreateUsbViewDatabase(&view_)) return;
  if (FAILED(view_->Open(db_.Get(), viewRoot_.Get(), nullptr))) return;
  if (showEverything) {
    IUsbItemFilter* none = nullptr;
    if (!RCObject2<ShowEverything>::Create(&none)) return;
    view_->SetItemFilter(none);
    none->Release();
  }
  // The whole capture is in: what the view keeps back for packets still to come (a newest
  // transaction without its answer, SOF runs not yet final) gets its rows once its wait is over,
  // so the clock runs a wait ahead at every look.
  std::atomic<std::uint32_t> clock{pelmor::win::GetTickCount()};
  pelmor::win::SetTickSource([&clock] { return clock += kHoldLastItemMs + 1; });
  bool built = true;
  for (int round = 0; round < 3 && built; ++round) {  // a kept-back item waits for the next round
    for (int guard = 0; guard < 1000000; ++guard) {
      BOOL more = FALSE;
      if (FAILED(view_->ExtendRows(1000, &more))) built = false;
      if (!built || !more) break;
    }
  }
  pelmor::win::SetTickSource({});
  ok_ = built;
}

CaptureViews::~CaptureViews() {
  if (view_) view_->Close();
  view_.Reset();
  if (db_) db_->Close();
  db_.Reset();
}

ULONG CaptureViews::RowCount() const { return view_ ? view_->GetRowCount() : 0; }

ComPtr<IUsbViewItem> CaptureViews::Row(ULONG index) const {
  ComPtr<IUsbViewItem> row;
  if (view_) view_->GetItem(index, &row, TRUE);
  return row;
}

ViewRowRecord CaptureViews::Record(ULONG index) const {
  ViewRowRecord r{};
  if (ComPtr<IUsbViewItem> row = Row(index)) row->GetRecord(&r);
  return r;
}

}  // namespace render_test
