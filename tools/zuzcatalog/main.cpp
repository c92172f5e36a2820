// zuzcatalog: writes the catalogue "zuz-catalog.dat" of a folder of description files.
//
//   zuzcatalog FOLDER [FILE...]
//
// Without FILE arguments it lists every "*.zuz" file of the folder and "usb.if" when present.
// The catalogue is replaced atomically.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "application/winapp/descparse/Catalog.h"
#include "application/winapp/descparse/Lists.h"

namespace fs = std::filesystem;

// Gathers the names, has MakeCatalogText build the whole text in memory, then writes, renames and
// verifies. Exits with 2 for a missing folder argument, 1 for a later reported failure.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [FILE...]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<std::string> names;
  for (int i = 2; i < argc; ++i) names.push_back(argv[i]);
  if (names.empty()) {
    std::error_code ec;
    // With ec given, a folder that cannot be opened yields an empty range, so the error is tested
    // after the loop.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == ".zuz" || name == DescParse::kVendorListFileName) names.push_back(name);
    }
    if (ec) {
      std::fprintf(stderr, "zuzcatalog: cannot read folder %s: %s\n", folder.c_str(), ec.message().c_str());
      return 1;
    }
  }
  // Directory order is unspecified; sorting makes the list independent of it and of argument
  // order. Names given twice stay twice.
  std::sort(names.begin(), names.end());

  std::string text;
  std::string unreadable;
  if (!DescParse::MakeCatalogText(folder, names, &text, &unreadable)) {
    std::fprintf(stderr, "zuzcatalog: cannot read %s in %s\n", unreadable.c_str(), folder.c_str());
    return 1;
  }
  const fs::path target = fs::path(folder) / DescParse::kCatalogFileName;
  // Kept in the same folder so that the rename does not cross file systems.
  const fs::path temp = fs::path(folder) / (std::string(".") + DescParse::kCatalogFileName + ".tmp");
  {
    // The inner scope closes the stream before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Brings buffered write errors into the stream state before it is tested.
    out.flush();
    if (!out) {
      std::fprintf(stderr, "zuzcatalog: cannot write %s\n", temp.c_str());
      return 1;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::fprintf(stderr, "zuzcatalog: cannot replace %s: %s\n", target.c_str(), ec.message().c_str());
    fs::remove(temp, ec);
    return 1;
  }
  // Runs after the replacement, so a failure here leaves the new catalogue in place.
  if (!DescParse::VerifyCatalogFiles(folder)) {
    std::fprintf(stderr, "zuzcatalog: the written catalogue does not verify\n");
    return 1;
  }
  std::printf("zuzcatalog: %zu files listed in %s\n", names.size(), target.c_str());
  return 0;
}
