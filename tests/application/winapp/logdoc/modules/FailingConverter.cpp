// A packet-converter plug-in that accepts any file, gives the document the file's bytes as its
// comment, hands one chunk of records to the document on its own thread and then reports a failure.
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "platform/com/comptr.h"
#include "plugins/shared/PluginEntry.h"
#include "plugins/shared/sdk/PacketConverter.h"

namespace {

using namespace pelmor::sdk;

// Attaching a sink starts the worker, which passes the records to the recipient, marks itself
// finished and then reports the failure. SetRecipient has to come before AdviseSink, because the
// worker uses recipient_ without a null check.
class FailingConverter : public RCObjectRootEx<RCObjectMultiThreadModel>, public IPacketConverter {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<FailingConverter, IPacketConverter, IUnknown>::Find(this, iid);
  }
  ~FailingConverter() {
    // Destroying a std::thread that is still joinable ends the program.
    if (worker_.joinable()) worker_.join();
  }
  HRESULT PutStream(IStream*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT SetRecipient(IPacketStreamRecipient* recipient) override {
    recipient_ = recipient;
    return S_OK;
  }
  bool IsFinished() override { return finished_.load(); }
  HRESULT AdviseSink(IUsbEventSink* sink, int, bool attach) override {
    if (!attach) {
      // Joining before sink_ is cleared lets the worker finish its report first. A detach made
      // from inside that report runs on the worker itself, which cannot join itself.
      if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
      sink_ = nullptr;
      return S_OK;
    }
    sink_ = sink;
    worker_ = std::thread([this] {
      // Three SOF packets: one-byte headers, then PID and two bytes.
      static const std::uint8_t records[] = {0x83, 0xA5, 0x01, 0x08, 0x83, 0xA5, 0x02, 0x10, 0x83, 0xA5, 0x03, 0x18};
      ComPtr<IMemoryStream> chunk;
      if (CreateMemoryStreamOnBytes(records, sizeof records, &chunk)) recipient_->PutStream(chunk.Get());
      // Set before the report, so a sink that asks IsFinished from OnFailure gets true.
      finished_ = true;
      if (sink_) sink_->OnFailure(kUsbFailureCode);
    });
    return S_OK;
  }

 private:
  ComPtr<IPacketStreamRecipient> recipient_;
  // A plain pointer that holds no reference: the sink has to live until it is detached.
  IUsbEventSink* sink_ = nullptr;
  std::thread worker_;
  std::atomic<bool> finished_{false};
};

class FailingFileInfo : public RCObjectRootEx<RCObjectMultiThreadModel>, public ISupportedFileInfo {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<FailingFileInfo, ISupportedFileInfo, IUnknown>::Find(this, iid); }
  const char* GetDocTemplateString(short) override { return "\nFail\n\nFailing (*.fail)\n.fail\nPelmor.Fail\nFail"; }
  // A file that cannot be read gives an empty comment and still S_OK. The converter is passed on
  // without a release here, so its reference goes to the caller.
  HRESULT OpenFile(ConvertFileRequest* request) override {
    IPacketConverter* converter = nullptr;
    if (!RCObject2<FailingConverter>::Create(&converter)) return E_OUTOFMEMORY;
    std::ifstream in(request->path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (request->docSetup) request->docSetup->SetComment(text.c_str(), static_cast<int>(text.size()));
    *request->converter = converter;
    return S_OK;
  }
};

}  // namespace

namespace pelmor::plugin {

// The table is static because the returned span merely points to it. The converter is not listed,
// since OpenFile creates it.
std::span<const PluginClass> PluginClasses() {
  static constexpr PluginClass kClasses[] = {
      {&sdk::CLSID_PacketConverterFamily, &CreateAndQuery<RCObject2<FailingFileInfo>>},
  };
  return kClasses;
}

}  // namespace pelmor::plugin
