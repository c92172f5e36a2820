// Log files for the tests: a fixture log written through the head builder, byte edits that keep
// or break the digest, a string table with the reader's messages, raw records made and counted,
// and waits for a database's job.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/logdoc/LogFile.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "platform/ui/resources.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/testutil.h"

namespace logtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes FixtureData(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline Bytes ReadAll(IStream* s) {
  Bytes out;
  if (s->Seek(StreamOffset(0), STREAM_SEEK_SET, nullptr) != S_OK) return out;
  std::uint8_t buf[4096];
  for (;;) {
    ULONG got = 0;
    if (FAILED(s->Read(buf, sizeof buf, &got)) || got == 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

// Head + data of a log for `meta` with the given key.
inline Bytes BuildLog(const logfile::LogMeta& meta, const Bytes& data, const GUID& key,
                      std::uint32_t headSize = logfile::kNewHeadSize) {
  ComPtr<IStream> atoms = testutil::MemoryStreamOn(data.data(), data.size());
  Bytes head;
  if (logfile::BuildLogHead(atoms.Get(), headSize, meta, key, &head) != S_OK) return {};
  head.insert(head.end(), data.begin(), data.end());
  return head;
}

inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline void Put64(Bytes& b, std::size_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

// Stores a fresh digest for the head as it now stands (B taken from the file; must be sane).
inline void Reseal(Bytes& file) {
  const std::uint32_t b = Get32(file, 48);
  std::uint8_t data[256];
  std::memset(data, 0xFF, sizeof data);
  const std::size_t n = file.size() > b ? std::min<std::size_t>(256, file.size() - b) : 0;
  if (n) std::memcpy(data, file.data() + b, n);
  logfile::ComputeDigest(file.data(), b, data, file.data() + 16);
}

// The reader's messages with "%s"/"%d" so a test sees what they name.
class MessageStrings : public pelmor::ui::ResourceModule {
 public:
  MessageStrings() { previous_ = pelmor::ui::SetResourceModule(this); }
  ~MessageStrings() override { pelmor::ui::SetResourceModule(previous_); }
  std::optional<std::string> FindString(UINT id, pelmor::ui::UiLanguage) const override {
    static const std::map<UINT, std::string> table = {
        {268, "Cannot open %s"}, {62356, "Newer version %d"}, {62357, "Damaged container %s"},
        {62378, "Limit %d MB"}, {62208, "Stop the capture?"},
        {62953, "Cache %s not written (%s)"}, {62954, "Damaged after packet %u"},
        {62958, "Index does not match"}, {62392, "Temp folder %s unusable (%s)"}};
    auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::uint8_t> FindImage(UINT) const override { return {}; }

 private:
  const pelmor::ui::ResourceModule* previous_ = nullptr;
};

struct Notices {
  std::vector<std::pair<UINT, std::string>> seen;
  logfile::Notice Sink() {
    return [this](UINT id, const std::string& text) { seen.emplace_back(id, text); };
  }
};

// Polls until the database's job has indexed and derived everything (a condition, not a delay).
inline bool WaitIndexed(UsbDB::IUsbDataBase* db) {
  for (int i = 0; i < 30000; ++i) {
    db->SuspendJob(TRUE);
    ULONGLONG indexed = 0, length = 0;
    const HRESULT hr = db->GetIndexProgress(&indexed, &length);
    db->SuspendJob(FALSE);
    if (hr == S_FALSE) return true;
    if (FAILED(hr)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The number of atoms in whole raw records.
inline std::size_t AtomsOf(const Bytes& bytes) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < bytes.size(); ++n) {
    std::uint32_t atom = 0, header = 0;
    if (!UsbDB::ParseAtomHeader(bytes.data() + at, bytes.size() - at, &atom, &header) || atom == 0) return 0;
    at += atom;
  }
  return n;
}

// The packets among whole raw records.
inline std::size_t PacketsOf(const Bytes& bytes) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::uint32_t atom = 0, header = 0;
    if (!UsbDB::ParseAtomHeader(bytes.data() + at, bytes.size() - at, &atom, &header)) return 0;
    if (UsbDB::AtomKindOf(bytes[at], atom - header) == UsbDB::kAtomPacket) ++n;
    at += atom;
  }
  return n;
}

// A packet record of exactly `size` bytes (4 or more, not 113): a DATA1 packet.
inline Bytes PacketRecord(std::size_t size) {
  const std::size_t header = size - 1 < 112 ? 1 : 2;
  const Bytes payload(size - header - 3, 0xA5);
  capturegen::CaptureWriter w;
  w.Packet(capturegen::DataWire(capturegen::kPidData1, payload));
  return w.Bytes();
}

// Polls until the database has taken `length` bytes and made `atoms` atoms of them (a record the
// bytes end inside stays unindexed, so the index does not reach the end).
inline bool WaitTaken(UsbDB::IUsbDataBase* db, ULONG atoms, ULONGLONG length) {
  for (int i = 0; i < 30000; ++i) {
    ULONG count = 0;
    ULONGLONG indexed = 0, taken = 0;
    db->SuspendJob(TRUE);
    db->GetIndexProgress(&indexed, &taken);
    db->GetAtomCount(&count);
    db->SuspendJob(FALSE);
    if (count >= atoms && taken >= length) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace logtest
