// Writes a saved log in which two devices are enumerated one after the other at the same
// address, as when a phone is unplugged and a drone's remote controller is plugged into the same
// port: an Apple device (vendor 05ACh), a bus reset, then a DJI device (vendor 2CA3h). Each
// enumeration reads the first 8 bytes of the device descriptor at address 0, sets the address,
// reads the whole device descriptor and the configuration and configures the device. The real
// program's vendor-name run opens the log.
//
//   descparse_vendor_log FILE
#include <cstdio>
#include <fstream>
#include <vector>

#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/logdoc/LogFile.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "tests/application/winapp/devicemodel/ScanTraffic.h"

namespace {

constexpr std::uint8_t kAddress = 7;

// A few bulk IN transfers of the configured device, so that its rows follow its enumeration.
void Poll(scantraffic::Traffic& t) {
  for (int i = 0; i < 4; ++i) t.In(kAddress, scantraffic::Bytes(16, static_cast<std::uint8_t>(0x30 + i)), capturegen::kPidAck, 1);
  t.w.Sof(0x123);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: descparse_vendor_log FILE\n");
    return 2;
  }
  scantraffic::Traffic t;
  t.w.Sof(0x120);
  scantraffic::Enumerate(t, kAddress, 0x05AC, 0x12A8);
  Poll(t);
  t.w.Event(UsbDB::kEventBusReset);
  t.w.Sof(0x200);
  scantraffic::Enumerate(t, kAddress, 0x2CA3, 0x0020);
  Poll(t);

  const std::vector<std::uint8_t>& atoms = t.w.Bytes();
  ComPtr<IMemoryStream> stream;
  std::vector<std::uint8_t> head;
  logfile::LogMeta meta;
  meta.comment = "An Apple device, then a DJI device at the same address";
  if (!CreateMemoryStreamOnBytes(atoms.data(), static_cast<ULONG>(atoms.size()), &stream) ||
      logfile::BuildLogHead(stream.Get(), logfile::kNewHeadSize, meta, logfile::NewKey(), &head) != S_OK) {
    std::fprintf(stderr, "descparse_vendor_log: the log head could not be built\n");
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  out.write(reinterpret_cast<const char*>(atoms.data()), static_cast<std::streamsize>(atoms.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "descparse_vendor_log: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
