/*
 * Turns a capture's atoms, read once in order, into a pcap file: a 24-byte header, then one record
 * per atom of kind 1. Times come in separate atoms of kind 2, so the order of the atoms decides
 * which time a packet gets.
 */
#include "bench/export/UsbPcap.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace exportbench {
namespace {

constexpr std::uint32_t kMagicNanoseconds = 0xA1B23C4D;
constexpr std::uint32_t kLinkTypeUsb20 = 288;
constexpr std::uint8_t kStartTimeEvent = 0xD0;

// unique_ptr skips the deleter for null, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Low byte first on any host: the magic becomes 4D 3C B2 A1, from which readers tell the byte
// order.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::size_t CountPackets(const capturegen::CaptureWriter& capture) {
  std::size_t n = 0;
  for (const capturegen::AtomInfo& a : capture.Atoms()) n += a.kind == 1;
  return n;
}

long long WriteUsbPcap(const capturegen::CaptureWriter& capture, const std::string& path, std::size_t maxPackets) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return -1;
  std::uint8_t header[24] = {};
  Put32(header, kMagicNanoseconds);
  header[4] = 2;  // version 2.4
  header[6] = 4;
  Put32(header + 16, 65535);  // snapshot length
  Put32(header + 20, kLinkTypeUsb20);
  if (std::fwrite(header, 1, sizeof header, file.get()) != sizeof header) return -1;

  const std::vector<std::uint8_t>& bytes = capture.Bytes();
  std::uint64_t start = 0;  // of the next packet, in 1/60 microsecond
  long long written = 0;
  for (const capturegen::AtomInfo& a : capture.Atoms()) {
    // With maxPackets 0 the file holds the header alone and the result is 0.
    if (static_cast<std::size_t>(written) >= maxPackets) break;
    const std::uint8_t* payload = bytes.data() + a.offset + a.headerLength;
    const std::uint32_t size = a.length - a.headerLength;
    if (a.kind == 2 && payload[0] == kStartTimeEvent && size >= 6) {
      start = 0;
      // Five bytes, low first, give 40 bits, so start * 1000 below cannot overflow.
      for (int i = 0; i < 5; ++i) start |= std::uint64_t(payload[1 + i]) << (8 * i);
      continue;
    }
    if (a.kind != 1) continue;
    // For example, start 90 gives 1500 ns; fractions are cut off.
    const std::uint64_t ns = start * 1000 / 60;
    std::uint8_t record[16];
    Put32(record, static_cast<std::uint32_t>(ns / 1000000000));
    Put32(record + 4, static_cast<std::uint32_t>(ns % 1000000000));
    Put32(record + 8, size);
    Put32(record + 12, size);
    if (std::fwrite(record, 1, sizeof record, file.get()) != sizeof record ||
        std::fwrite(payload, 1, size, file.get()) != size)
      return -1;
    ++written;
  }
  // The deleter drops fclose's result, so errors in buffered data must surface here.
  if (std::fflush(file.get()) != 0) return -1;
  return written;
}

}  // namespace exportbench
