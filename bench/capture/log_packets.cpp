// log_packets LOG: the number of packets a saved log holds, as "packets N" (scripts/live_capture.py
// compares it with the software unit's count). Exit status 1 when the file is not a readable log.
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "application/winapp/logdoc/LogFile.h"
#include "application/winapp/usbdb/records/AtomFormat.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: log_packets LOG\n");
    return 2;
  }
  logfile::ReadResult log;
  const auto notice = [](UINT, const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
  if (!logfile::ReadLogFile(argv[1], &log, notice, nullptr) || !log.atoms) {
    std::fprintf(stderr, "log_packets: %s is not a readable log\n", argv[1]);
    return 1;
  }
  std::vector<std::uint8_t> buffer(1 << 22);
  std::size_t held = 0;
  unsigned long long packets = 0;
  for (;;) {
    ULONG got = 0;
    if (FAILED(log.atoms->Read(buffer.data() + held, static_cast<ULONG>(buffer.size() - held), &got))) {
      std::fprintf(stderr, "log_packets: %s cannot be read\n", argv[1]);
      return 1;
    }
    const std::size_t end = held + got;
    std::size_t at = 0;
    std::uint32_t length = 0, header = 0;
    while (UsbDB::ParseAtomHeader(buffer.data() + at, end - at, &length, &header)) {
      if (UsbDB::AtomKindOf(buffer[at], length - header) == UsbDB::kAtomPacket) ++packets;
      at += length;
    }
    if (got == 0) break;
    held = end - at;  // an atom cut by the end of the buffer goes to its front
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(at), buffer.begin() + static_cast<std::ptrdiff_t>(end),
              buffer.begin());
  }
  std::printf("packets %llu\n", packets);
  return 0;
}
