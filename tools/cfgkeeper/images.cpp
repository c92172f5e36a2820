/*
 * Reads the firmware and FPGA files from disk and turns them into the exact bytes to be sent. The
 * two Load functions each pass their file name and size limit to ReadTrustedFile, then pad the
 * result with the matching Prepare function. Both limits are multiples of the padding unit, so a
 * padded image never exceeds its file's limit.
 */
#include "tools/cfgkeeper/images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelmor::cfgkeeper {

namespace {

constexpr uid_t kTrustedOwner = 0;

bool Trusted(const struct stat& st) { return st.st_uid == kTrustedOwner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

const char* FileStatusName(FileStatus status) {
  switch (status) {
    case FileStatus::Ok: return "ok";
    case FileStatus::Missing: return "missing";
    case FileStatus::Refused: return "refused";
    case FileStatus::TooLarge: return "too large";
    case FileStatus::ReadError: return "read error";
  }
  return "?";
}

FileStatus ReadTrustedFile(const std::filesystem::path& folder, const char* name, std::size_t maxSize,
                           std::vector<std::uint8_t>& out) {
  out.clear();
  // The file is later opened relative to this descriptor, so it comes from the very folder that
  // was checked, even if the path is renamed or replaced meanwhile.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return errno == ENOENT ? FileStatus::Missing : FileStatus::Refused;
  struct stat st;
  if (::fstat(dir.get(), &st) != 0) return FileStatus::ReadError;
  if (!Trusted(st)) return FileStatus::Refused;

  // O_NOFOLLOW: a symbolic link fails with ELOOP instead of being followed. O_NONBLOCK keeps a
  // FIFO planted under the name from blocking the open.
  Fd file(::openat(dir.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    if (errno == ENOENT) return FileStatus::Missing;
    if (errno == ELOOP) return FileStatus::Refused;
    return FileStatus::ReadError;
  }
  // The checks use the open descriptor, not the name, so they apply to the same file that is read
  // below.
  if (::fstat(file.get(), &st) != 0) return FileStatus::ReadError;
  if (!S_ISREG(st.st_mode) || !Trusted(st)) return FileStatus::Refused;
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maxSize) return FileStatus::TooLarge;

  const auto size = static_cast<std::size_t>(st.st_size);
  out.resize(size);
  std::size_t got = 0;
  // A read may return fewer bytes than asked, hence the loop. It ends at the size found by fstat,
  // so bytes appended later are ignored; on failure `out` is emptied and no partial file gets out.
  while (got < size) {
    const ssize_t n = ::read(file.get(), out.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.clear();
      return FileStatus::ReadError;  // failed, or the file shrank under us
    }
    got += static_cast<std::size_t>(n);
  }
  return FileStatus::Ok;
}

std::vector<std::uint8_t> PrepareFirmware(std::span<const std::uint8_t> file) {
  // A file of 5 bytes gives 6, the last one 0xAA; an even size stays as it is.
  std::vector<std::uint8_t> image(file.size() + (file.size() & 1), 0xAA);
  if (!file.empty()) std::memcpy(image.data(), file.data(), file.size());
  return image;
}

std::vector<std::uint8_t> PrepareFpga(std::span<const std::uint8_t> file) {
  // The outer remainder keeps a full block from gaining another: 1000 bytes need 512 - 488 = 24
  // more, while 1024 need none.
  std::vector<std::uint8_t> image(file.size() + (512 - file.size() % 512) % 512, 0xFF);
  if (!file.empty()) std::memcpy(image.data(), file.data(), file.size());
  // Rounded up to take in an odd last byte: 5 bytes make 3 pairs, and the last swap puts 0xFF at
  // index 4 and the file's last byte at index 5. The rest of the padding needs no swap, as its
  // bytes are equal.
  const std::size_t pairs = (file.size() + 1) / 2;
  for (std::size_t i = 0; i < pairs; ++i) std::swap(image[2 * i], image[2 * i + 1]);
  return image;
}

Image LoadFirmwareImage(const std::filesystem::path& folder) {
  Image image;
  std::vector<std::uint8_t> file;
  image.status = ReadTrustedFile(folder, kFirmwareFileName, kMaxFirmwareSize, file);
  // ReadTrustedFile also reports a missing folder as Missing, so that too ends as Ok with no
  // bytes. Other failures keep their status.
  if (image.status == FileStatus::Missing) {
    image.status = FileStatus::Ok;
  } else if (image.ok()) {
    image.bytes = PrepareFirmware(file);
  }
  return image;
}

Image LoadFpgaImage(const std::filesystem::path& folder) {
  Image image;
  std::vector<std::uint8_t> file;
  image.status = ReadTrustedFile(folder, kFpgaFileName, kMaxFpgaSize, file);
  if (image.ok()) image.bytes = PrepareFpga(file);
  return image;
}

}  // namespace pelmor::cfgkeeper
