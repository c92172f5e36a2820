/*
 * Loads name=value text and checks it against the key stored in it. Load pulls lines from a
 * LineReader, which serves them from one fixed buffer and refills it when no complete line is
 * left, then trims and splits them into entries_ or storedKey_. Verify hashes entries_ in file
 * order and compares the resulting text, so it has meaning only after Load.
 */
#include "application/winapp/foundation/SignedKeyValueFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "application/winapp/foundation/Base64.h"
#include "application/winapp/foundation/Sha1.h"

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}
}  // namespace

// ---- LineReader ----

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineReader::Open(const char* path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
  pos_ = fill_ = 0;
  eof_ = false;
  return fd_ >= 0;
}

bool LineReader::ReadLine(std::string* out) {
  if (fd_ < 0) return false;
  // The first try leaves a line alone if its end is not certain yet; after Fill has moved it to
  // the front and read on, the second try decides.
  if (TakeLine(out, false)) return true;
  Fill();
  return TakeLine(out, true);
}

bool LineReader::TakeLine(std::string* out, bool atEndOfData) {
  for (std::uint32_t i = pos_; i < fill_; ++i) {
    const char c = buffer_[i];
    std::uint32_t next;
    if (c == '\n') {
      next = i + 1;
    } else if (c == '\r') {
      if (i + 1 < fill_)
        next = buffer_[i + 1] == '\n' ? i + 2 : i + 1;
      else if (atEndOfData)
        next = i + 1;
      else
        return false;  // an LF may still follow in the file
    } else {
      continue;
    }
    out->assign(buffer_ + pos_, i - pos_);
    pos_ = next;
    return true;
  }
  // No line end: at the end of the file what is left is the last line. A full buffer without an
  // end is an overlong line, which ends the reading.
  if (atEndOfData && eof_ && pos_ < fill_ && fill_ - pos_ < kBufferSize) {
    out->assign(buffer_ + pos_, fill_ - pos_);
    pos_ = fill_;
    return true;
  }
  return false;
}

bool LineReader::Fill() {
  if (pos_ < fill_) {
    std::memmove(buffer_, buffer_ + pos_, fill_ - pos_);
    fill_ -= pos_;
  } else {
    fill_ = 0;
  }
  pos_ = 0;
  while (fill_ < kBufferSize && !eof_) {
    const ssize_t n = ::read(fd_, buffer_ + fill_, kBufferSize - fill_);
    if (n < 0) {
      if (errno == EINTR) continue;
      // eof_ stays false, so complete lines already in the buffer are still handed out but an
      // unfinished tail is not.
      return false;
    }
    if (n == 0) {
      eof_ = true;
      break;
    }
    fill_ += static_cast<std::uint32_t>(n);
  }
  return true;
}

// ---- name=value lines ----

void SplitNameValue(const std::string& line, std::string* name, std::string* value) {
  // Later '=' signs stay in the value: "a=b=c" gives a and b=c, and Base64 padding at the end of a
  // key survives.
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) {
    *name = Trim(line);
    value->clear();
  } else {
    *name = Trim(line.substr(0, eq));
    *value = Trim(line.substr(eq + 1));
  }
}

bool SignedKeyValueFile::Load(const char* path) {
  entries_.clear();
  storedKey_.clear();
  LineReader reader;
  if (!reader.Open(path)) return false;
  std::string line, name, value;
  while (reader.ReadLine(&line)) {
    // Trimmed before the test, so an indented '#' line is skipped too.
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    SplitNameValue(line, &name, &value);
    if (name == "VerificationKey")
      storedKey_ = value;
    else
      entries_.emplace_back(name, value);
  }
  return true;
}

std::string SignedKeyValueFile::ComputeKey(const std::vector<std::pair<std::string, std::string>>& entries) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  // Only the trimmed bytes are hashed, so "a = 1" and "a=1" both add the bytes a1, while the order
  // of the entries counts.
  for (const auto& [name, value] : entries) {
    Sha1Update(&ctx, name.data(), static_cast<std::uint32_t>(name.size()));
    Sha1Update(&ctx, value.data(), static_cast<std::uint32_t>(value.size()));
  }
  std::uint8_t digest[20];
  Sha1Final(&ctx, digest);
  return Base64Encode(digest, sizeof digest);
}

bool SignedKeyValueFile::Verify() const {
  // A file without a key line fails here, as does one whose key is blank.
  if (storedKey_.empty()) return false;
  return ComputeKey(entries_) == storedKey_;
}

bool SignedKeyValueFile::GetEntry(std::size_t index, std::string* name, std::string* value) const {
  if (index >= entries_.size()) return false;
  *name = entries_[index].first;
  *value = entries_[index].second;
  return true;
}
