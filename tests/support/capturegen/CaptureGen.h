// Generators of raw record streams (atoms) for tests and benchmarks, with the position and
// kind of every atom written so that readers can be checked against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace capturegen {

// One atom as written.
struct AtomInfo {
  std::uint64_t offset;         // of its first (header) byte in the stream
  std::uint32_t length;         // header and payload
  std::uint8_t headerLength;    // 1 or 2
  std::uint8_t kind;            // 0 empty, 1 packet, 2 event
};

// Time units of the stream: 1/60 microsecond; one byte lasts this many units.
inline constexpr std::uint32_t kUnitsPerByteHigh = 1;
inline constexpr std::uint32_t kUnitsPerByteFull = 40;
inline constexpr std::uint32_t kUnitsPerByteLow = 320;

// USB packet identifiers.
enum Pid : std::uint8_t {
  kPidOut = 0xE1, kPidIn = 0x69, kPidSof = 0xA5, kPidSetup = 0x2D,
  kPidData0 = 0xC3, kPidData1 = 0x4B, kPidData2 = 0x87, kPidMData = 0x0F,
  kPidAck = 0xD2, kPidNak = 0x5A, kPidStall = 0x1E, kPidNyet = 0x96,
  kPidPre = 0x3C, kPidSplit = 0x78, kPidPing = 0xB4,
};

// The CRC5 field of a token (11 data bits, least significant first) and the CRC16 of a data
// payload, as USB sends them.
std::uint8_t UsbCrc5(std::uint16_t elevenBits);
std::uint16_t UsbCrc16(std::span<const std::uint8_t> bytes);
// The CRC5 of `count` bits (least significant first), e.g. the 19 bits of a SPLIT token.
std::uint8_t UsbCrc5Bits(std::uint32_t bits, int count);

// Wire bytes of packets, with a correct CRC unless `badCrc` (then the CRC field is inverted).
std::vector<std::uint8_t> TokenWire(std::uint8_t pid, std::uint8_t address, std::uint8_t endpoint, bool badCrc = false);
std::vector<std::uint8_t> SofWire(std::uint16_t frame, bool badCrc = false);
std::vector<std::uint8_t> DataWire(std::uint8_t pid, std::span<const std::uint8_t> payload, bool badCrc = false);
// SPLIT: hub address, start (0) or complete (1), port, S and E bits, endpoint type.
std::vector<std::uint8_t> SplitWire(std::uint8_t hub, bool complete, std::uint8_t port, bool s, bool e,
                                    std::uint8_t endpointType, bool badCrc = false);

// Appends atoms to a growing stream and records each one.
class CaptureWriter {
 public:
  // An atom with the given payload; `longForm` writes the two-byte header also for short
  // payloads (the payload must not exceed 4095 bytes).
  void Atom(bool packet, std::span<const std::uint8_t> payload, bool longForm = false);
  void Packet(std::span<const std::uint8_t> wire) { Atom(true, wire); }
  void Event(std::uint8_t code, std::span<const std::uint8_t> value = {});
  void EmptyAtom(bool packet, bool longForm = false) { Atom(packet, {}, longForm); }

  // Start-time and end-time events, then the packet; the clock advances past the packet.
  void TimedPacket(std::span<const std::uint8_t> wire, std::uint32_t unitsPerByte = kUnitsPerByteHigh);
  void Token(std::uint8_t pid, std::uint8_t address, std::uint8_t endpoint);
  void Data(std::uint8_t pid, std::span<const std::uint8_t> payload);
  void Handshake(std::uint8_t pid);
  void Sof(std::uint16_t frame);
  // Timed packets of any wire bytes (e.g. with a bad CRC), PRE and SPLIT prefixes.
  void Wire(std::span<const std::uint8_t> wire) { TimedPacket(wire); }
  void Pre() { Handshake(kPidPre); }
  void Split(std::uint8_t hub, bool complete, std::uint8_t port, std::uint8_t endpointType = 2);
  // A whole transaction: token, optional data (payload size given, -1 for none), optional
  // handshake (0 for none).
  void Transaction(std::uint8_t tokenPid, std::uint8_t address, std::uint8_t endpoint, int dataBytes,
                   std::uint8_t dataPid, std::uint8_t handshakePid);

  // The clock used by the timed packets (1/60 microsecond units) and the idle gap after each.
  void SetTime(std::uint64_t t) { time_ = t; }
  std::uint64_t Time() const { return time_; }
  void SetGap(std::uint32_t units) { gap_ = units; }

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  const std::vector<AtomInfo>& Atoms() const { return atoms_; }
  void Reserve(std::size_t bytes, std::size_t atoms) {
    bytes_.reserve(bytes);
    atoms_.reserve(atoms);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<AtomInfo> atoms_;
  std::uint64_t time_ = 0;
  std::uint32_t gap_ = 20;
};

// A random mix of `atomCount` atoms: timed token/data/handshake packets, bus events of every
// code, long forms (also for short payloads), long payloads up to 4095 bytes and empty atoms.
void GenerateRandomMix(CaptureWriter& out, std::uint64_t seed, std::size_t atomCount);

// High-speed IN/NAK polling of one endpoint: each transaction is a timed IN token and a timed
// NAK handshake (six atoms, 34 bytes).
void GenerateInNakPolling(CaptureWriter& out, std::size_t transactions, std::uint8_t address = 1,
                          std::uint8_t endpoint = 1);

// What GenerateTransactionMix wrote, for checking derived lists.
struct MixCounts {
  std::size_t packets = 0;
  std::size_t sofs = 0;
  std::size_t events = 0;
};

// A random mix of bus traffic: SETUP/IN/OUT/PING transactions with data and handshakes (ACK,
// NAK, STALL, NYET), SPLIT transactions (including ERR answers), low-speed transactions with
// PRE prefixes, SOF packets every so many transactions (full speed: one per frame; high speed:
// eight microframes per frame number), bus events (reset, suspend, time base, triggers, VBUS),
// and packets with CRC errors. `transactions` transactions are written.
MixCounts GenerateTransactionMix(CaptureWriter& out, std::uint64_t seed, std::size_t transactions, bool highSpeed);

// Random chunk sizes (1 to maxChunk bytes) covering `total` bytes.
std::vector<std::size_t> RandomChunkSizes(std::uint64_t seed, std::size_t total, std::size_t maxChunk);

}  // namespace capturegen
