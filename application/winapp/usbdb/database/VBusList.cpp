#include "application/winapp/usbdb/database/VBusList.h"

#include <string>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/streams/FileStream.h"
#include "platform/com/comptr.h"
#include "platform/win/file.h"
#include "platform/win/sync.h"

namespace {

class VBusTempList : public RCObjectRootEx<RCObjectMultiThreadModel>, public IVBusList {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<VBusTempList, IVBusList, IUnknown>::Find(this, iid); }

  bool Setup() {
    std::string path;
    if (!MakeTempFileName(&path, "VLG")) return false;
    IStream* s = nullptr;
    if (!OpenFileStream(path.c_str(), false, true, &s)) {
      pelmor::win::DeleteFile(path.c_str());
      return false;
    }
    file_ = ComPtr<IStream>::Attach(s);
    return true;
  }

  bool Append(const BYTE* record) override {
    if (!record) return false;
    pelmor::win::CriticalSectionLock lock(lock_);
    if (!SeekTo(static_cast<std::uint64_t>(count_) * kVBusRecordSize)) return false;
    ULONG written = 0;
    if (FAILED(file_->Write(record, kVBusRecordSize, &written)) || written != kVBusRecordSize) return false;
    ++count_;
    return true;
  }

  ULONG GetCount() override {
    pelmor::win::CriticalSectionLock lock(lock_);
    return count_;
  }

  bool GetSample(ULONG index, BYTE* record) override {
    if (!record) return false;
    pelmor::win::CriticalSectionLock lock(lock_);
    if (index >= count_ || !SeekTo(static_cast<std::uint64_t>(index) * kVBusRecordSize)) return false;
    ULONG read = 0;
    return SUCCEEDED(file_->Read(record, kVBusRecordSize, &read)) && read == kVBusRecordSize;
  }

 protected:
  VBusTempList() = default;
  ~VBusTempList() = default;

 private:
  bool SeekTo(std::uint64_t position) {
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(position);
    return SUCCEEDED(file_->Seek(li, STREAM_SEEK_SET, nullptr));
  }

  pelmor::win::CriticalSection lock_;
  ComPtr<IStream> file_;
  ULONG count_ = 0;
};

}  // namespace

bool CreateVBusTempList(IVBusList** out) {
  if (!out) return false;
  return RCObject2<VBusTempList>::Create(out);
}
