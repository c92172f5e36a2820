#include "plugins/fileconv/PacketConverter.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"

namespace pelmor::fileconv {
namespace {

using sdk::IPacketStreamRecipient;
using sdk::IUsbEventSink;

struct ConverterParam {
  UniqueFd* file;
  DtDataChunk chunk;
  ConverterOptions options;
};

class PacketConverter : public RCObjectRootEx<RCObjectMultiThreadModel>, public sdk::IPacketConverter {
 public:
  // Only the recipient identifier is answered (with the converter itself).
  void* FindInterface(REFIID iid) { return InterfaceMap<PacketConverter, IPacketStreamRecipient>::Find(this, iid); }

  bool Setup(const ConverterParam& p) {
    file_ = std::move(*p.file);
    chunk_ = p.chunk;
    options_ = p.options;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  ~PacketConverter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
      // A sink that drops the last reference from inside its callback runs this on the worker,
      // which touches nothing of the converter after that call.
      if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
      else
        thread_.join();
    }
  }

  HRESULT PutStream(IStream*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override { return S_OK; }

  HRESULT SetRecipient(IPacketStreamRecipient* recipient) override {
    ComPtr<IPacketStreamRecipient> previous;
    {
      std::lock_guard lock(mutex_);
      if (recipient_.Get() != recipient) {
        previous = std::move(recipient_);
        recipient_ = recipient;
      }
      StartWhenReady();
    }
    return S_OK;
  }

  bool IsFinished() override { return finished_.load(std::memory_order_acquire); }

  HRESULT AdviseSink(IUsbEventSink* sink, int code, bool attach) override {
    ComPtr<IUsbEventSink> previous;
    std::lock_guard lock(mutex_);
    if (!attach) {
      if (sink && sink_.Get() == sink) previous = std::move(sink_);
      return S_OK;
    }
    if (sink_.Get() != sink) {
      previous = std::move(sink_);
      sink_ = sink;
    }
    code_ = code;
    StartWhenReady();
    return S_OK;
  }

 private:
  void StartWhenReady() {
    if (sink_ && recipient_ && !started_) {
      started_ = true;
      wake_.notify_all();
    }
  }

  void Run() {
    ComPtr<IPacketStreamRecipient> recipient;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || started_; });
      if (stop_) {
        finished_.store(true, std::memory_order_release);
        return;
      }
      recipient = std::move(recipient_);  // the block writer owns it from now on
    }

    BlockWriter writer(std::move(recipient), options_.blockSize);
    const ChunkOutcome outcome =
        ConvertDataChunk(file_.Get(), chunk_, writer, [this] { return StopRequested(); }, options_.portionRecords);
    // What was converted is handed over in every case (a refused block has already failed the
    // writer, which then hands over nothing more).
    const bool handedOver = writer.Finish();
    writer.ReleaseRecipient();

    ComPtr<IUsbEventSink> sink;
    int code = 0;
    bool stopped;
    {
      std::lock_guard lock(mutex_);
      sink = sink_;
      code = code_;
      stopped = stop_;
    }
    finished_.store(true, std::memory_order_release);
    if (stopped || !sink) return;
    // Nothing of the converter is touched from here on: the sink may release it.
    if (outcome == ChunkOutcome::Completed && handedOver)
      sink->OnEvent(code, 0);
    else
      sink->OnFailure(sdk::kUsbFailureCode);
  }

  bool StopRequested() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  UniqueFd file_;
  DtDataChunk chunk_;
  ConverterOptions options_;

  std::mutex mutex_;  // guards everything below except finished_
  std::condition_variable wake_;
  ComPtr<IUsbEventSink> sink_;
  int code_ = 0;
  ComPtr<IPacketStreamRecipient> recipient_;
  bool started_ = false;
  bool stop_ = false;
  std::atomic<bool> finished_{false};

  std::thread thread_;  // last: joined before the members above go
};

}  // namespace

bool CreatePacketConverter(UniqueFd file, const DtDataChunk& chunk, const ConverterOptions& options,
                           sdk::IPacketConverter** out) {
  if (!out) return false;
  return RCObject2<PacketConverter, ConverterParam>::Create(out, ConverterParam{&file, chunk, options});
}

HRESULT OpenDtConverter(const char* path, const ConverterOptions& options, sdk::IPacketConverter** out) {
  UniqueFd file = OpenDtFileForReading(path);
  if (!file) return E_ACCESSDENIED;
  DtDataChunk chunk;
  if (!ScanDtFile(file.Get(), &chunk)) return E_ACCESSDENIED;
  if (!CreatePacketConverter(std::move(file), chunk, options, out)) return E_ACCESSDENIED;
  return S_OK;
}

}  // namespace pelmor::fileconv
