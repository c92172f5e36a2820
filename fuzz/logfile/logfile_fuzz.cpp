// Fuzz target of the log file readers. Byte 0 of the input chooses the mode (modulo 3):
//   0: the rest is a whole file, read by every reader in turn;
//   1: the rest is the tagged-record area of a current head whose sizes and digest are made
//      valid around it, so that the record walk itself is reached;
//   2: the rest is a marks payload.
// Whatever reads is written again and read back, and must give the same fields.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/logdoc/LogFile.h"
#include "platform/com/comptr.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The file the readers open lives in memory (an anonymous memory file reached through its
// descriptor): inputs never touch the disk. Made once, before the first input.
const std::string& ScratchFile() {
  static const std::string path = [] {
    const int fd = ::memfd_create("logfile-fuzz", MFD_CLOEXEC);
    Check(fd >= 0);
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr);
  if (!bytes.empty()) Check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  std::fclose(f);
}

std::vector<std::uint8_t> ReadAll(IStream* s) {
  std::vector<std::uint8_t> out;
  Check(s->Seek(StreamOffset(0), STREAM_SEEK_SET, nullptr) == S_OK);
  std::uint8_t buf[4096];
  for (;;) {
    ULONG got = 0;
    if (FAILED(s->Read(buf, sizeof buf, &got)) || got == 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

struct MarkEntry {
  ULONG number, key;
  std::string text;
  bool operator==(const MarkEntry&) const = default;
};
std::vector<MarkEntry> MarksOf(IMarkingList* list) {
  std::vector<MarkEntry> out;
  for (ULONG i = 0; list && i < kMarkCount; ++i) {
    ULONG key = 0;
    ComPtr<IStringEx> text;
    if (list->GetMark(i, &key, &text) == S_OK) out.push_back({i, key, text->GetString()});
  }
  return out;
}

// A file that read: written again with a new head and read back, the same fields and data.
void RoundTrip(const std::string& path, const logfile::ReadResult& first) {
  const std::vector<std::uint8_t> data = ReadAll(first.atoms.Get());
  if (!logfile::HeadFits(first.meta, logfile::kNewHeadSize)) return;
  std::vector<std::uint8_t> head;
  const GUID key = logfile::NewKey();
  Check(logfile::BuildLogHead(first.atoms.Get(), logfile::kNewHeadSize, first.meta, key, &head) == S_OK);
  head.insert(head.end(), data.begin(), data.end());
  WriteFile(path, head);
  logfile::ReadResult again;
  Check(logfile::ReadCurrentLogFile(path, &again, {}));
  Check(again.meta.comment == first.meta.comment.substr(0, std::strlen(first.meta.comment.c_str())));
  Check(again.meta.deviceName == first.meta.deviceName.substr(0, std::strlen(first.meta.deviceName.c_str())));
  Check(again.meta.key == key);
  Check(again.meta.kept == first.meta.kept);
  Check(MarksOf(again.meta.marks.Get()) == MarksOf(first.meta.marks.Get()));
  Check(ReadAll(again.atoms.Get()) == data);
}

void ReadFile(const std::vector<std::uint8_t>& file) {
  const std::string path = ScratchFile();
  WriteFile(path, file);
  logfile::ReadResult result;
  if (logfile::ReadLogFile(path, &result, {}, nullptr) && result.meta.formatVersion >= 3 &&
      logfile::ReadCurrentLogFile(path, &result, {}))
    RoundTrip(path, result);
}

// A current head around the fuzzed record area, with ten data bytes and a valid digest.
std::vector<std::uint8_t> SealedHead(const std::uint8_t* records, std::size_t n) {
  const std::size_t b = std::max<std::size_t>(logfile::kMinHeadSize, logfile::kRecordsOffset + n);
  std::vector<std::uint8_t> file(b, 0);
  std::memcpy(file.data(), logfile::kSignature.data(), logfile::kSignature.size());
  file[36] = 3;
  const std::uint64_t a = 10;
  std::memcpy(&file[40], &a, 8);
  const std::uint32_t b32 = static_cast<std::uint32_t>(b);
  std::memcpy(&file[48], &b32, 4);
  if (n) std::memcpy(&file[logfile::kRecordsOffset], records, n);
  std::uint8_t data[256];
  std::memset(data, 0xFF, sizeof data);
  for (int i = 0; i < 10; ++i) data[i] = static_cast<std::uint8_t>(i);
  logfile::ComputeDigest(file.data(), b32, data, &file[16]);
  file.insert(file.end(), data, data + 10);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ScratchFile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const std::uint8_t* rest = data + 1;
  const std::size_t n = size - 1;
  switch (data[0] % 3) {
    case 0:
      ReadFile(std::vector<std::uint8_t>(rest, rest + n));
      break;
    case 1:
      ReadFile(SealedHead(rest, n));
      break;
    case 2: {
      ComPtr<IMarkingList> list;
      Check(CreateMarkingList(nullptr, &list));
      if (logfile::ReadMarksRecord(list.Get(), rest, n)) {
        std::vector<std::uint8_t> built;
        if (logfile::BuildMarksRecord(list.Get(), &built)) {
          ComPtr<IMarkingList> again;
          Check(CreateMarkingList(nullptr, &again));
          Check(logfile::ReadMarksRecord(again.Get(), built.data(), built.size()));
          Check(MarksOf(again.Get()) == MarksOf(list.Get()));
        }
      }
      break;
    }
  }
  return 0;
}
