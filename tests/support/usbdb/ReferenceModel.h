// A plain model of what the packet database derives from a raw record stream, written
// straight from the record, packet, transaction, SOF-run and item rules, with no storage,
// objects or blocks. The database's results are compared with it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace usbdbtest {

struct ModelPacket {
  std::uint32_t firstAtom;  // the start-time event, else the end-time event, else the packet atom
  std::uint8_t timeFlags;   // bit 0 start time, bit 1 end time
  std::uint8_t pid;         // 0 for an empty payload (never: empty atoms are skipped)
  std::uint8_t cls;
};

struct ModelTransaction {
  std::uint32_t firstPacket = 0;
  std::uint16_t count = 0;
  std::uint8_t flags = 0, prefixPid = 0, tokenPid = 0, address = 0, endpoint = 0, dataPrefixPid = 0,
               lengthClass = 0, handshakePrefixPid = 0, handshakePid = 0, crcError = 0;
};

struct ModelSofRun {
  std::uint32_t firstPacket;
  std::uint32_t count;
  std::uint16_t frame;
  std::uint8_t crcError;
};

struct ModelItem {
  std::uint32_t kind, value;
};

struct ModelResult {
  std::vector<ModelPacket> packets;
  std::vector<std::uint32_t> events;  // atom index of each listed bus event
  std::vector<std::uint16_t> eventCodes;
  std::vector<ModelTransaction> transactions;
  std::vector<ModelSofRun> sofRuns;
  std::vector<ModelItem> items;
  std::uint32_t atoms = 0;
  std::uint32_t vbusSamples = 0;
};

// Derives everything from complete atoms; a cut last atom is not counted.
ModelResult RunReferenceModel(std::span<const std::uint8_t> bytes);

}  // namespace usbdbtest
