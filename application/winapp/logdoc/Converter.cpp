// The converter side of the log document: a foreign capture file converted by a packet-converter
// plug-in on the plug-in's thread into the document's database.
#include <dlfcn.h>

#include <atomic>

#include "application/winapp/foundation/streams/FileStream.h"
#include "application/winapp/foundation/streams/PartialStream.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/logdoc/LogDocument.h"
#include "application/winapp/logdoc/LogDocumentParts.h"
#include "platform/ui/resources.h"
#include "platform/win/report.h"

// The stream helpers offered to converters (process-wide; its count never deletes it).
struct pelmor::sdk::IStreamUtil : IUnknown {
  virtual bool OpenFileStream(const char* path, bool denyWrite, bool deleteOnRelease, IStream** out) = 0;
  virtual bool CreatePartialStream(IStream* stream, std::uint64_t offset, std::uint64_t length, IStream** out) = 0;

 protected:
  ~IStreamUtil() = default;
};

namespace {

class StreamUtil final : public pelmor::sdk::IStreamUtil {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  bool OpenFileStream(const char* path, bool denyWrite, bool deleteOnRelease, IStream** out) override {
    return ::OpenFileStream(path, denyWrite, deleteOnRelease, out);
  }
  bool CreatePartialStream(IStream* stream, std::uint64_t offset, std::uint64_t length, IStream** out) override {
    IPartialStream* window = nullptr;
    if (!::CreatePartialStream(stream, offset, length, &window)) return false;
    *out = window;
    return true;
  }
};
StreamUtil g_streamUtil;

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

}  // namespace

bool CPelmorDocCore::OpenConverted(const std::string& path, const std::string& pluginPath) {
  DeleteContents();
  if (!CheckTempFolder()) return false;
  auto cannotOpen = [&] {
    ui_->Ask(logfile::kIdsCannotOpen, logfile::CannotOpenText(path),
             DocQuestion::OkError);
    DeleteContents();
    return false;
  };
  meta_ = logfile::LogMeta{};
  conversionFailed_ = false;
  if (!converterSink_) converterSink_ = std::make_unique<ConverterSink>(this);
  if (!docSetup_) docSetup_ = std::make_unique<DocSetup>(this);

  // The plug-in by its full path; it stays loaded.
  if (pluginPath.empty() || pluginPath[0] != '/') return cannotOpen();
  void* module = ::dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return cannotOpen();
  auto entry = reinterpret_cast<DllGetClassObjectFn>(::dlsym(module, "DllGetClassObject"));
  if (!entry) return cannotOpen();
  ComPtr<pelmor::sdk::ISupportedFileInfo> info;
  if (entry(pelmor::sdk::CLSID_PacketConverterFamily, pelmor::sdk::ISupportedFileInfo::iid, info.PutVoid()) != S_OK ||
      !info)
    return cannotOpen();
  ComPtr<IStream> atoms;
  GUID key{};
  ComPtr<pelmor::sdk::IPacketConverter> converter;
  pelmor::sdk::ConvertFileRequest request{&g_streamUtil, docSetup_.get(), path.c_str(), sink_.get(),
                                          &atoms,        &key,            &converter};
  if (info->OpenFile(&request) != S_OK || !converter) return cannotOpen();
  info.Reset();

  if (!CreateWorkingDatabaseOrSay(nullptr)) {
    DeleteContents();
    return false;
  }
  if (!CreateMarkingList(db_.Get(), &meta_.marks) || !AttachDatabase()) return cannotOpen();
  kind_ = kDocConverted;
  keepWorkingFile_ = false;
  dataChanged_ = 0;
  meta_.key = GUID{};
  logFilePath_.clear();
  converter_ = converter;
  converter_->SetRecipient(recipient_.Get());
  ComPtr<pelmor::sdk::IPacketStreamRecipient> asRecipient;
  if (converter_->QueryInterface(pelmor::sdk::IPacketStreamRecipient::iid, asRecipient.PutVoid()) != S_OK)
    return cannotOpen();
  // The converter starts once both its recipient and its sink are set.
  converter_->AdviseSink(converterSink_.get(), ConverterSink::kFinishedEvent, true);
  return true;
}

void CPelmorDocCore::ReleaseConverter() {
  if (!converter_) return;
  converter_->AdviseSink(converterSink_.get(), 0, false);
  converter_.Reset();
}

void CPelmorDocCore::OnConversionFailed() {
  if (converter_) {
    converter_->AdviseSink(converterSink_.get(), 0, false);
    converter_.Reset();
  }
  if (conversionFailed_) return;  // one message per document
  conversionFailed_ = true;
  ui_->Ask(kIdsConversionFailed, pelmor::ui::LoadResourceString(kIdsConversionFailed), DocQuestion::Ok);
}

bool CPelmorDocCore::PrepareSave(bool* proceed, bool ask) {
  *proceed = true;
  if (CaptureAttached()) {
    // The capture must stop before the log is written.
    if (ui_->Ask(kIdsStopCaptureFirst, pelmor::ui::LoadResourceString(kIdsStopCaptureFirst), DocQuestion::YesNo) !=
        DocAnswer::Yes)
      return false;
    if (CaptureAttached()) ui_->StopCapture();
  }
  if (kind_ != kDocConverted && kind_ != kDocConvertedSaving) return true;
  DocAnswer answer = DocAnswer::Yes;
  if (conversionFailed_)
    answer = DocAnswer::No;
  else if (kind_ == kDocConverted && ask)
    answer = ui_->Ask(kIdsSaveConverted, pelmor::ui::LoadResourceString(kIdsSaveConverted), DocQuestion::YesNoCancel);
  if (answer == DocAnswer::Cancel) return false;
  if (answer == DocAnswer::No) {
    *proceed = false;
    return true;
  }
  if (converter_ && !converter_->IsFinished()) {
    ui_->Ask(kIdsStillConverting, pelmor::ui::LoadResourceString(kIdsStillConverting), DocQuestion::Ok);
    return false;
  }
  return true;
}
