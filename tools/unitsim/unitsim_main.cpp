// unitsim: a software analyser unit for running the program without hardware.
//
//   unitsim FOLDER [--dt FILE | --generate N [--polling]] [--rate BYTES_PER_SECOND] [--loop]
//                  [--path B-P] [--serial TEXT] [--variant N]
//
// Publishes an emulated bus with one unit on the socket folder FOLDER; run the program with
// PELMOR_EMULATED_BUS=FOLDER to use it. --generate makes N transactions of mixed bus traffic, or
// with --polling of high-speed IN/NAK polling. Commands on standard input, one a line: "unplug",
// "replug", "status", "writes" (the register writes and commands the unit received so far, one
// a line, then "end of writes"), "quit" (end of input quits too).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/unitsim/Simulator.h"

namespace {

constexpr const char* kUsage =
    "usage: unitsim FOLDER [--dt FILE | --generate N [--polling]] [--rate BYTES_PER_SECOND]\n"
    "               [--loop] [--path B-P] [--serial TEXT] [--variant N]\n"
    "       unitsim --help\n"
    "\n"
    "Publishes an emulated bus with one analyser unit on the socket folder FOLDER; start the\n"
    "program with PELMOR_EMULATED_BUS=FOLDER to use it. While the program captures, the unit\n"
    "sends it its records:\n"
    "  --dt FILE         the raw records of a \"*.dt\" capture\n"
    "  --generate N      N transactions of generated bus traffic (20000 without --dt)\n"
    "  --polling         with --generate: high-speed IN/NAK polling instead\n"
    "  --rate B          B bytes of records a second (1048576)\n"
    "  --loop            the records again from their beginning once they are sent\n"
    "  --path B-P        the unit's position on the bus (1-1)\n"
    "  --serial TEXT     the unit's serial number (12345678)\n"
    "  --variant N       the variant byte of the unit's identity record (1)\n"
    "\n"
    "Commands on standard input, one a line:\n"
    "  writes   the register writes and commands the unit received so far, one a line, then\n"
    "           the line \"end of writes\"\n"
    "  status   plugged or unplugged, capturing or idle, bytes and packets captured so far\n"
    "  unplug   takes the unit off the bus, as pulling its cable does\n"
    "  replug   plugs the unit in again, its firmware already running\n"
    "  quit     ends unitsim (so does the end of its input)\n";

// What was wrong and the usage, on stderr.
int Usage(const char* problem = nullptr) {
  if (problem) std::fprintf(stderr, "unitsim: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelmor::unitsim;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2 || argv[1][0] == '-') return Usage();
  SimulatorOptions options;
  options.folder = argv[1];
  std::string dt;
  std::size_t generate = 20000;
  bool polling = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--loop") {
      options.loop = true;
    } else if (arg == "--dt" && hasValue) {
      dt = argv[++i];
    } else if (arg == "--generate" && hasValue) {
      std::uint64_t n = 0;
      if (!ParseOptionNumber(argv[++i], 1, UINT32_MAX, &n))
        return Usage("--generate takes a number of transactions from 1");
      generate = static_cast<std::size_t>(n);
    } else if (arg == "--polling") {
      polling = true;
    } else if (arg == "--rate" && hasValue) {
      if (!ParseOptionNumber(argv[++i], 1, UINT32_MAX, &options.bytesPerSecond))
        return Usage("--rate takes a number of bytes a second from 1");
    } else if (arg == "--path" && hasValue) {
      options.path = argv[++i];
    } else if (arg == "--serial" && hasValue) {
      options.serial = argv[++i];
    } else if (arg == "--variant" && hasValue) {
      std::uint64_t v = 0;
      if (!ParseOptionNumber(argv[++i], 0, 255, &v)) return Usage("--variant takes a byte value from 0 to 255");
      options.variant = static_cast<std::uint8_t>(v);
    } else {
      return Usage(("unknown option or missing value: " + arg).c_str());
    }
  }
  std::string error;
  if (!dt.empty()) {
    options.stream = RawRecordsOfDtFile(dt, &error);
    if (options.stream.empty()) {
      std::fprintf(stderr, "unitsim: %s\n", error.empty() ? "the capture holds no records" : error.c_str());
      return 1;
    }
  } else {
    options.stream = polling ? PollingStream(generate) : GeneratedStream(generate, 1);
  }
  Simulator sim(options);
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "unitsim: %s\n", error.c_str());
    return 1;
  }
  std::printf("unitsim: unit %s on %s, %zu bytes of records; PELMOR_EMULATED_BUS=%s\n", options.path.c_str(),
              options.folder.c_str(), options.stream.size(), options.folder.c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line == "unplug") {
      sim.Unplug();
    } else if (line == "replug") {
      sim.Replug();
    } else if (line == "status") {
      std::printf("%s, %s, %llu bytes captured, %llu packets\n", sim.plugged() ? "plugged" : "unplugged",
                  sim.model().capturing() ? "capturing" : "idle", static_cast<unsigned long long>(sim.bytesFed()),
                  static_cast<unsigned long long>(sim.packetsFed()));
    } else if (line == "writes") {
      std::fputs(RegisterWritesText(sim.model().RegisterWrites()).c_str(), stdout);
    } else if (!line.empty()) {
      std::printf("commands: unplug, replug, status, writes, quit\n");
    }
    std::fflush(stdout);
  }
  return 0;
}
