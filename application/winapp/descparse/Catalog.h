// The catalogue "zuz-catalog.dat" of the description folder: a signed name=value file that
// lists every description file with the SHA-1 digest of a fixed 16-byte value, the file name
// and the file's content. It proves that the files are the ones shipped (an integrity check of
// data files, not a protection against deliberate edits).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace DescParse {

inline constexpr const char* kCatalogFileName = "zuz-catalog.dat";
inline constexpr size_t kDigestSize = 20;
inline constexpr size_t kDigestTextSize = 28;  // Base64 of 20 bytes

// Mixed into every file digest; the catalogues that ship are made with the same value.
inline constexpr std::array<uint8_t, 16> kCatalogFileKey = {0x5A, 0x75, 0x7A, 0x43, 0x61, 0x74, 0x17, 0x9E,
                                                             0x4D, 0xC2, 0x38, 0x0B, 0xA1, 0x66, 0xF3, 0x52};

using FileDigest = std::array<uint8_t, kDigestSize>;

struct CatalogEntry {
  std::string fileName;
  FileDigest digest{};
};

// The entries of the catalogue of a folder; false when it is missing, fails its verification
// or holds a malformed entry.
bool LoadCatalog(const std::string& directory, std::vector<CatalogEntry>* entries);
// The digest of one listed file; false when it cannot be opened or read.
bool DigestDescriptionFile(const std::string& directory, const std::string& fileName, FileDigest* digest);
// Why a check failed: the catalogue itself, or the first listed file that could not be read or
// differs from its digest (`fileName`).
enum class CatalogFailure { None, Catalog, FileUnreadable, DigestDiffers };
struct CatalogCheck {
  CatalogFailure failure = CatalogFailure::None;
  std::string fileName;
};

// True when the catalogue loads and every listed file matches its digest; `check` (optional)
// says why not.
bool VerifyCatalogFiles(const std::string& directory, CatalogCheck* check = nullptr);
// The English text of a failed check, naming the file and what to do.
std::string CatalogFailureText(const CatalogCheck& check);

// The text of a catalogue listing the given files of a folder (with its verification key);
// false when a file cannot be digested, and then `failedFile` (optional) names it.
bool MakeCatalogText(const std::string& directory, const std::vector<std::string>& fileNames, std::string* text,
                     std::string* failedFile = nullptr);

}  // namespace DescParse
