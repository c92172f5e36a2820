// The host program: loads the core module "libQrxRes.so" from its own folder and runs the
// application through its entry, handing over its resources and its command line.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "application/winapp/foundation/ui/VersionStamp.h"
#include "host/res/CommandLineText.h"
#include "host/res/HostModule.h"

PELMOR_VERSION_STAMP("2, 0, 0, 0", "2, 0, 0, 0", "Pelmor")

namespace {
using EntryFunction = int (*)(const PelmorHostModule* instance, void* previous, const char* commandLine, int show);
constexpr int kShowNormal = 1;
}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "pelmor: cannot find the program folder: %s\n", ec.message().c_str());
    return 1;
  }
  const std::string core = (exe.parent_path() / "libQrxRes.so").string();
  void* module = ::dlopen(core.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "pelmor: cannot load %s: %s\n", core.c_str(), ::dlerror());
    return 1;
  }
  auto entry = reinterpret_cast<EntryFunction>(::dlsym(module, "PelmorEntry"));
  if (!entry) {
    std::fprintf(stderr, "pelmor: %s has no entry: %s\n", core.c_str(), ::dlerror());
    return 1;
  }
  const std::string commandLine = JoinCommandLine(argc, argv);
  // The core module stays loaded until the process ends: its static objects outlive the entry.
  return entry(GetHostModule(), nullptr, commandLine.c_str(), kShowNormal);
}
