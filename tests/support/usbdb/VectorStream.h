// A growable in-memory IStream for the view tests, with write and read failure injection and a
// log of the sizes of the writes it was given.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/com/objidl.h"

namespace usbdbtest {

class VectorStream final : public IStream {
 public:
  std::vector<BYTE> bytes;
  std::size_t pos = 0;
  std::vector<ULONG> writeSizes;
  int failWriteAfter = -1;      // writes allowed before the next one fails; -1 never
  HRESULT failWriteCode = STG_E_MEDIUMFULL;
  bool shortWrite = false;      // the failing write writes half and answers S_OK
  std::size_t readLimit = ~std::size_t(0);  // bytes a read may deliver in all

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == uuidof<IStream>() || iid == uuidof<ISequentialStream>()) {
      *out = static_cast<IStream*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    std::size_t n = pos < bytes.size() ? std::min<std::size_t>(count, bytes.size() - pos) : 0;
    n = std::min(n, readLimit);
    readLimit -= n;
    std::memcpy(buffer, bytes.data() + pos, n);
    pos += n;
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (failWriteAfter == 0) {
      failWriteAfter = -1;
      if (shortWrite) {
        Put(buffer, count / 2);
        if (written) *written = count / 2;
        return S_OK;
      }
      if (written) *written = 0;
      return failWriteCode;
    }
    if (failWriteAfter > 0) --failWriteAfter;
    writeSizes.push_back(count);
    Put(buffer, count);
    if (written) *written = count;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    long long base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? (long long)pos : (long long)bytes.size();
    long long p = base + move.QuadPart;
    if (p < 0) return STG_E_INVALIDFUNCTION;
    pos = static_cast<std::size_t>(p);
    if (newPosition) newPosition->QuadPart = pos;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER newSize) override {
    bytes.resize(static_cast<std::size_t>(newSize.QuadPart));
    return S_OK;
  }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    *stat = STATSTG{};
    stat->cbSize.QuadPart = bytes.size();
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  void Put(const void* buffer, ULONG count) {
    if (pos + count > bytes.size()) bytes.resize(pos + count);
    std::memcpy(bytes.data() + pos, buffer, count);
    pos += count;
  }
};

}  // namespace usbdbtest
