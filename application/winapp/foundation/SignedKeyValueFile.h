// Text files of name=value lines whose integrity is proved by a stored digest line,
// "VerificationKey=<Base64 of the SHA-1 of every entry's name and value bytes>".
// The digest is a plain, unkeyed SHA-1: it detects damaged or edited entries, not tampering.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Reads a file line by line. Line ends are CR, LF and CR LF; a line is at most 4095 bytes plus
// its end, and a longer one ends the reading. A last line without a line end is returned too.
class LineReader {
 public:
  LineReader() = default;
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool Open(const char* path);
  // The next line without its end; false at the end of the data (or after a read error or an
  // overlong line).
  bool ReadLine(std::string* out);

  static constexpr std::uint32_t kBufferSize = 4096;

 private:
  bool TakeLine(std::string* out, bool atEndOfData);
  bool Fill();

  int fd_ = -1;
  bool eof_ = false;
  std::uint32_t pos_ = 0;
  std::uint32_t fill_ = 0;
  char buffer_[kBufferSize];
};

// Splits at the first '=': the bytes before it are the name, those after it the value; without
// a '=' the whole line is the name. Both are trimmed of white space.
void SplitNameValue(const std::string& line, std::string* name, std::string* value);

class SignedKeyValueFile {
 public:
  // Reads every name=value line (blank lines and lines starting with '#' are skipped; the last
  // "VerificationKey" line is the stored key). False only when the file cannot be opened.
  bool Load(const char* path);
  // True when the stored key is the Base64 text of the SHA-1 over the entries.
  bool Verify() const;
  std::size_t GetCount() const { return entries_.size(); }
  bool GetEntry(std::size_t index, std::string* name, std::string* value) const;
  const std::string& StoredKey() const { return storedKey_; }

  // The key text for a list of entries (what Verify compares with).
  static std::string ComputeKey(const std::vector<std::pair<std::string, std::string>>& entries);

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::string storedKey_;
};
