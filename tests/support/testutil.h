// Small helpers shared by the suite: scratch folders, captured reports, a recording event sink,
// file helpers and stream helpers (including a growable in-memory stream with fault injection).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "application/winapp/foundation/streams/MemoryStream.h"
#include "platform/com/comptr.h"
#include "platform/com/objidl.h"
#include "platform/win/report.h"
#include "plugins/shared/sdk/PacketConverter.h"

namespace testutil {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Files

inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Bytes of a file; empty when it cannot be read.
inline Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------------------------
// Scratch folders

// A fresh empty folder (mode 0755) under the build's test folder, named after `tag`, removed with
// the object.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& tag = "scratch") {
    const std::filesystem::path base = PELMOR_TEST_TMP;
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    std::string templ = (base / (tag + "-XXXXXX")).string();
    if (::mkdtemp(templ.data())) {
      path_ = templ;
      ::chmod(path_.c_str(), 0755);
    } else {
      ADD_FAILURE() << "cannot make a scratch folder under " << base;
      path_ = base;
      owned_ = false;
    }
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (owned_) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string Path() const { return path_.string(); }
  const std::filesystem::path& FsPath() const { return path_; }
  // The full name of an entry of the folder, as text and as a path.
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Names of the entries directly in the folder, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Writes a file of the folder and answers its full name.
  std::string Write(const std::string& name, const std::string& text) const {
    WriteText(path_ / name, text);
    return File(name);
  }

 private:
  std::filesystem::path path_;
  bool owned_ = true;
};

// ---------------------------------------------------------------------------------------------
// Reports

// Collects internal-error and assertion reports instead of printing them, for its lifetime.
// Reports may come from any thread; read `texts` directly only when no report can be running.
class CapturedReports {
 public:
  std::vector<std::string> texts;  // all reports, in order

  CapturedReports() {
    previous_ = pelmor::win::SetReporter([this](pelmor::win::ReportKind kind, const std::string& text) {
      std::lock_guard g(lock_);
      texts.push_back(text);
      (kind == pelmor::win::ReportKind::InternalError ? internal_ : assertion_).push_back(text);
    });
  }
  ~CapturedReports() { pelmor::win::SetReporter(previous_); }
  CapturedReports(const CapturedReports&) = delete;
  CapturedReports& operator=(const CapturedReports&) = delete;

  std::vector<std::string> Texts() {
    std::lock_guard g(lock_);
    return texts;
  }
  std::vector<std::string> Texts(pelmor::win::ReportKind kind) {
    std::lock_guard g(lock_);
    return kind == pelmor::win::ReportKind::InternalError ? internal_ : assertion_;
  }
  int Count() {
    std::lock_guard g(lock_);
    return static_cast<int>(texts.size());
  }
  int InternalErrors() {
    std::lock_guard g(lock_);
    return static_cast<int>(internal_.size());
  }
  int Assertions() {
    std::lock_guard g(lock_);
    return static_cast<int>(assertion_.size());
  }
  // Forgets what came so far.
  void Clear() {
    std::lock_guard g(lock_);
    texts.clear();
    internal_.clear();
    assertion_.clear();
  }

 private:
  pelmor::win::Reporter previous_;
  std::mutex lock_;
  std::vector<std::string> internal_;
  std::vector<std::string> assertion_;
};

// ---------------------------------------------------------------------------------------------
// Streams

inline ComPtr<IStream> MemoryStreamOn(const std::uint8_t* bytes, std::size_t n) {
  ComPtr<IMemoryStream> s;
  if (!CreateMemoryStreamOnBytes(bytes, static_cast<ULONG>(n), &s)) return {};
  return ComPtr<IStream>(s.Get());
}

inline HRESULT SeekStream(IStream* s, std::uint64_t position) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(position);
  return s->Seek(li, STREAM_SEEK_SET, nullptr);
}

inline std::uint64_t SizeOf(IStream* s) {
  STATSTG st{};
  if (FAILED(s->Stat(&st, STATFLAG_NONAME))) return ~0ull;
  return st.cbSize.QuadPart;
}

// The bytes [position, position + n) of the stream, read in one call.
inline Bytes ReadAt(IStream* s, std::uint64_t position, std::size_t n) {
  Bytes b(n);
  if (FAILED(SeekStream(s, position))) return {};
  ULONG got = 0;
  if (n && FAILED(s->Read(b.data(), static_cast<ULONG>(n), &got))) return {};
  b.resize(got);
  return b;
}

inline Bytes PatternBytes(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

// A growable in-memory IStream with write and read failure injection and a log of the sizes of
// the writes it was given. Not reference counted: it must outlive every holder.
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
    if (n) std::memcpy(buffer, bytes.data() + pos, n);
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
    const long long base = origin == STREAM_SEEK_SET   ? 0
                           : origin == STREAM_SEEK_CUR ? static_cast<long long>(pos)
                                                       : static_cast<long long>(bytes.size());
    const long long p = base + move.QuadPart;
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
    if (count) std::memcpy(bytes.data() + pos, buffer, count);
    pos += count;
  }
};

// Records what an object tells its owner. Not reference counted: it must outlive every holder.
class RecordingSink final : public pelmor::sdk::IUsbEventSink {
 public:
  using Event = std::pair<DWORD, DWORD>;  // (code, value)

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == pelmor::sdk::IUsbEventSink::iid) {
      *out = static_cast<pelmor::sdk::IUsbEventSink*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  void OnEvent(DWORD code, DWORD value) override {
    std::lock_guard g(lock_);
    events_.emplace_back(code, value);
  }
  void OnFailure(HRESULT code) override {
    std::lock_guard g(lock_);
    failures_.push_back(code);
  }

  std::vector<Event> Events() {
    std::lock_guard g(lock_);
    return events_;
  }
  std::vector<HRESULT> Failures() {
    std::lock_guard g(lock_);
    return failures_;
  }
  void Clear() {
    std::lock_guard g(lock_);
    events_.clear();
    failures_.clear();
  }
  // How many events came with this code.
  int Count(DWORD code) {
    std::lock_guard g(lock_);
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [code](const Event& e) { return e.first == code; }));
  }

 private:
  std::mutex lock_;
  std::vector<Event> events_;
  std::vector<HRESULT> failures_;
};

}  // namespace testutil
