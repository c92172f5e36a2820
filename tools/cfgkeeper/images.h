// The unit's firmware and FPGA image files and how they are prepared for the unit.
//
// A privileged service sends these files into a USB device, so they are read only from a folder
// and as files that only root can change: folder and file owned by root and not writable by
// group or others, the file a regular file reached without a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace pelmor::cfgkeeper {

inline constexpr const char* kFirmwareFileName = "qv318t2.bix";
inline constexpr const char* kFpgaFileName = "qv318t2.bin";
inline constexpr std::size_t kMaxFirmwareSize = 0x4000;
inline constexpr std::size_t kMaxFpgaSize = 0x1000000;

enum class FileStatus {
  Ok,
  Missing,    // no such file
  Refused,    // folder or file not trusted, or a symbolic link
  TooLarge,   // above the size limit
  ReadError,  // any other failure
};
const char* FileStatusName(FileStatus status);

// Reads `name` from `folder` when both pass the checks above and the file holds at most maxSize
// bytes.
FileStatus ReadTrustedFile(const std::filesystem::path& folder, const char* name, std::size_t maxSize,
                           std::vector<std::uint8_t>& out);

// The firmware as sent: the file rounded up to an even size, the pad byte 0xAA.
std::vector<std::uint8_t> PrepareFirmware(std::span<const std::uint8_t> file);
// The FPGA image as sent: the file rounded up to a multiple of 512 bytes with 0xFF, and the two
// bytes of every 16-bit pair of the file's bytes swapped (an odd last byte pairs with the pad).
std::vector<std::uint8_t> PrepareFpga(std::span<const std::uint8_t> file);

struct Image {
  FileStatus status = FileStatus::ReadError;
  std::vector<std::uint8_t> bytes;  // prepared; empty when nothing is to be sent
  bool ok() const { return status == FileStatus::Ok; }
};

// A missing firmware file is no failure: the image is empty (status Ok) and no firmware is sent.
Image LoadFirmwareImage(const std::filesystem::path& folder);
// A missing FPGA image file is a failure.
Image LoadFpgaImage(const std::filesystem::path& folder);

}  // namespace pelmor::cfgkeeper
