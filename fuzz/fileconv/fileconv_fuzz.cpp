// Fuzz target of the ".dt" reader: chunk scan, portion reading and record conversion.
// Byte 0 of the input chooses the mode: bit 0 clear puts the signature in front of the rest
// (so the fuzzer spends its time behind the signature check), bits 1-3 choose the portion size.
// The output is checked to consist of whole atoms in blocks no larger than the block size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"
#include "plugins/fileconv/DtFile.h"
#include "plugins/fileconv/DtFormat.h"

namespace {

constexpr std::size_t kBlockSize = 512;

class CheckingRecipient : public RCObjectRootEx<RCObjectSingleThreadModel>, public pelmor::sdk::IPacketStreamRecipient {
 public:
  HRESULT PutStream(IStream* stream) override {
    STATSTG st{};
    if (FAILED(stream->Stat(&st, STATFLAG_NONAME)) || st.cbSize.QuadPart == 0 || st.cbSize.QuadPart > kBlockSize)
      std::abort();
    std::vector<std::uint8_t> b(static_cast<std::size_t>(st.cbSize.QuadPart));
    ULONG got = 0;
    if (FAILED(stream->Read(b.data(), static_cast<ULONG>(b.size()), &got)) || got != b.size()) std::abort();
    std::size_t i = 0;
    while (i < b.size()) {
      std::size_t header = 1, n = b[i] & 0x7F;
      if ((b[i] & 0x70) == 0x70) {
        if (i + 1 >= b.size()) std::abort();
        header = 2;
        n = std::size_t(b[i] & 0x0F) << 8 | b[i + 1];
      }
      if (n == 0 || b.size() - i < header + n) std::abort();  // converters write no empty atoms
      i += header + n;
    }
    return S_OK;
  }
  HRESULT EndOfStream() override { return S_OK; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;

  const int fd = ::memfd_create("dt", MFD_CLOEXEC);
  if (fd < 0) return 0;
  pelmor::fileconv::UniqueFd file(fd);
  if ((mode & 1) == 0 && ::write(fd, pelmor::fileconv::kDtSignature, 16) != 16) return 0;
  if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) return 0;

  pelmor::fileconv::DtDataChunk chunk;
  if (!pelmor::fileconv::ScanDtFile(fd, &chunk)) return 0;

  static constexpr std::uint32_t kPortions[] = {1, 2, 3, 4, 7, 16, 64, 0x10000};
  RCObject2<CheckingRecipient>* recipient = nullptr;
  if (!RCObject2<CheckingRecipient>::Create(&recipient)) return 0;
  auto holder = ComPtr<pelmor::sdk::IPacketStreamRecipient>::Attach(recipient);
  pelmor::fileconv::BlockWriter writer(holder, kBlockSize);
  pelmor::fileconv::ConvertDataChunk(fd, chunk, writer, nullptr, kPortions[(mode >> 1) & 7]);
  writer.Finish();
  return 0;
}
