// Fuzz target of the VBUS log reader: the input is a whole ".vbl" file. A file that opens must
// give its samples, and saving it under a new name must give a file that opens again with the
// same header values and sample count.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "application/winapp/vbus/VbusStore.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string ScratchName(const char* what) {
  return "/tmp/vbuslog_fuzz_" + std::to_string(getpid()) + "_" + what + ".vbl";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in = ScratchName("in");
  const std::string out = ScratchName("out");
  std::FILE* f = std::fopen(in.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  {
    VbusStore store;
    if (store.Open(in) == VbusStore::OpenResult::kOk) {
      Check(store.HeaderSize() >= 41 && store.HeaderSize() <= size);
      double v, a;
      std::uint64_t n = store.SampleCount();
      for (std::uint64_t i = 0; i < n && i < 4096; ++i) store.GetSample(i, &v, &a);
      Check(!store.GetSample(n, &v, &a));
      if (store.Save(out, {}) == VbusStore::kSaved) {
        VbusStore again;
        Check(again.Open(out) == VbusStore::OpenResult::kOk);
        Check(again.SampleCount() == n);
        Check(again.Comment() == store.Comment());
        Check(again.Version() == store.Version());
        Check(again.StartTime() == store.StartTime());
        Check(again.KeptRecords().size() == store.KeptRecords().size());
      }
    }
  }
  unlink(in.c_str());
  unlink(out.c_str());
  return 0;
}
