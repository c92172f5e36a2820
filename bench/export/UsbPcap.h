// The packets of a generated capture as a pcap file (link type USB 2.0: each record is one
// packet's wire bytes, PID to CRC), so that another analyser can read the very traffic a
// benchmark exported.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/capturegen/CaptureGen.h"

namespace exportbench {

// Writes the first `maxPackets` packets of `capture` to `path` with their start times
// (nanosecond timestamps). Returns the number of packets written, or -1 when the file could not
// be written.
long long WriteUsbPcap(const capturegen::CaptureWriter& capture, const std::string& path, std::size_t maxPackets);

// The packets of `capture`.
std::size_t CountPackets(const capturegen::CaptureWriter& capture);

}  // namespace exportbench
