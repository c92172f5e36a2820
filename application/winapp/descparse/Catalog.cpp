/*
 * Checks the files of a folder against a verified catalog of keyed SHA-1 digests, and builds the
 * text of such a catalog. VerifyCatalogFiles loads the list through LoadCatalog, which reads no
 * entry before the catalog itself has passed Verify, then recomputes each listed digest and stops
 * at the first file that fails. CatalogFailureText turns that result into a message.
 * MakeCatalogText takes its digests from the same DigestDescriptionFile as the check, so a change
 * to what is hashed invalidates existing catalogs. Files the catalog does not list are not looked
 * at.
 */
#include "application/winapp/descparse/Catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "application/winapp/foundation/Base64.h"
#include "application/winapp/foundation/Sha1.h"
#include "application/winapp/foundation/SignedKeyValueFile.h"
#include "platform/ui/resources.h"

namespace DescParse {

namespace {

constexpr size_t kReadPiece = 0x20000;

// An empty directory leaves the name relative to the current directory; "a" and "a/" both give
// "a/b" for the name "b".
std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool LoadCatalog(const std::string& directory, std::vector<CatalogEntry>* entries) {
  SignedKeyValueFile file;
  if (!file.Load(JoinPath(directory, kCatalogFileName).c_str())) return false;
  if (!file.Verify()) return false;
  bool ok = true;
  std::vector<CatalogEntry> list;
  for (size_t i = 0; i < file.GetCount(); ++i) {
    std::string name, value;
    // An unreadable entry does not end the loop: the others still reach *entries, but the result
    // is false. The early returns leave *entries untouched.
    if (!file.GetEntry(i, &name, &value)) {
      ok = false;
      continue;
    }
    if (value.size() != kDigestTextSize) return false;
    CatalogEntry e;
    e.fileName = name;
    uint8_t bytes[kDigestTextSize];
    const int n = Base64Decode(value.data(), static_cast<uint32_t>(value.size()), bytes, sizeof bytes);
    // The text length alone does not prove the digest size: 28 Base64 characters decode to 19, 20
    // or 21 bytes depending on the padding, and a SHA-1 digest has 20.
    if (n != static_cast<int>(kDigestSize)) return false;
    std::copy(bytes, bytes + kDigestSize, e.digest.begin());
    list.push_back(std::move(e));
  }
  *entries = std::move(list);
  return ok;
}

bool DigestDescriptionFile(const std::string& directory, const std::string& fileName, FileDigest* digest) {
  ScopedFd fd(::open(JoinPath(directory, fileName).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Sha1Context ctx;
  Sha1Init(&ctx);
  Sha1Update(&ctx, kCatalogFileKey.data(), static_cast<uint32_t>(kCatalogFileKey.size()));
  // The name is hashed between key and contents, so the same contents under another name give
  // another digest.
  Sha1Update(&ctx, fileName.data(), static_cast<uint32_t>(fileName.size()));
  std::vector<uint8_t> buffer(kReadPiece);
  uint64_t left = static_cast<uint64_t>(st.st_size);
  while (left > 0) {
    // A file of 300000 bytes is hashed in pieces of 131072, 131072 and 37856 bytes; an empty one
    // adds nothing after the name.
    const size_t want = left < kReadPiece ? static_cast<size_t>(left) : kReadPiece;
    size_t got = 0;
    // A read may return less than asked, so the piece is filled up before it is hashed.
    while (got < want) {
      const ssize_t r = ::read(fd.get(), buffer.data() + got, want - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;  // fewer bytes than the size promised
      got += static_cast<size_t>(r);
    }
    Sha1Update(&ctx, buffer.data(), static_cast<uint32_t>(want));
    left -= want;
  }
  Sha1Final(&ctx, digest->data());
  return true;
}

bool VerifyCatalogFiles(const std::string& directory, CatalogCheck* check) {
  CatalogCheck local;
  // Callers that need only the yes or no may pass null.
  CatalogCheck& c = check ? *check : local;
  c = {};
  std::vector<CatalogEntry> entries;
  if (!LoadCatalog(directory, &entries)) {
    c.failure = CatalogFailure::Catalog;
    c.fileName = kCatalogFileName;
    return false;
  }
  for (const CatalogEntry& e : entries) {
    FileDigest d;
    if (!DigestDescriptionFile(directory, e.fileName, &d)) c.failure = CatalogFailure::FileUnreadable;
    else if (d != e.digest) c.failure = CatalogFailure::DigestDiffers;
    else continue;
    c.fileName = e.fileName;
    return false;
  }
  return true;
}

std::string CatalogFailureText(const CatalogCheck& check) {
  constexpr UINT kIdsCatalogDamaged = 62938;
  constexpr UINT kIdsFileUnreadable = 62939;
  constexpr UINT kIdsFileChanged = 62940;
  switch (check.failure) {
    case CatalogFailure::None: return {};
    case CatalogFailure::Catalog: return pelmor::ui::LoadResourceString(kIdsCatalogDamaged);
    case CatalogFailure::FileUnreadable:
      return pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsFileUnreadable).c_str(), check.fileName.c_str());
    case CatalogFailure::DigestDiffers:
      return pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsFileChanged).c_str(), check.fileName.c_str());
  }
  return {};
}

bool MakeCatalogText(const std::string& directory, const std::vector<std::string>& fileNames, std::string* text,
                     std::string* failedFile) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& name : fileNames) {
    FileDigest d;
    if (!DigestDescriptionFile(directory, name, &d)) {
      if (failedFile) *failedFile = name;
      return false;
    }
    entries.emplace_back(name, Base64Encode(d.data(), static_cast<uint32_t>(d.size())));
  }
  std::string out = "# Digests of the description files of this folder.\n";
  for (const auto& [name, value] : entries) out += name + "=" + value + "\n";
  // The key covers the same pairs in the same order as the lines written above, without the
  // leading # line.
  out += "VerificationKey=" + SignedKeyValueFile::ComputeKey(entries) + "\n";
  *text = std::move(out);
  return true;
}

}  // namespace DescParse
