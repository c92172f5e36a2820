// Generated bus traffic shared by the benchmarks that feed a capture or a database: three mixes
// written in pieces whose clock and frame numbers run on, so that a stream of any size repeats
// nothing. Every packet has its start-time and end-time events; a SOF comes every 125 us of bus
// time.
//  - InNak: high-speed IN/NAK polling of a few endpoints (the shortest packets a bus carries);
//  - Bulk: high-speed bulk IN with 512-byte payloads;
//  - Mixed: enumerations (reset, descriptor requests) followed by random traffic of several
//    devices at full, low and high speed, with SPLIT and PRE prefixes, CRC errors and bus events.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/capturegen/CaptureTraffic.h"

namespace bench {

inline constexpr std::uint64_t kUnitsPerMicroframe = 7500;  // 125 us in 1/60 us

// The bus as the generators leave it between pieces: the clock in the writer, the frame here.
struct BusState {
  std::uint64_t time = 0;
  std::uint64_t nextSof = 0;
  std::uint16_t frame = 0;
  std::uint32_t microframe = 0;
  std::uint32_t lcg = 1;
};

// A SOF for every microframe the clock has entered since the last one.
inline void SofsDue(capturegen::CaptureWriter& w, BusState& s) {
  while (w.Time() >= s.nextSof) {
    w.Sof(s.frame);
    if (++s.microframe == 8) {
      s.microframe = 0;
      s.frame = (s.frame + 1) & 0x7FF;
    }
    s.nextSof += kUnitsPerMicroframe;
  }
}

struct Target {
  std::uint8_t address;
  std::uint8_t endpoint;
};

struct Piece {
  virtual ~Piece() = default;
  // Appends about `bytes` bytes of traffic to w.
  virtual void Write(capturegen::CaptureWriter& w, BusState& s, std::uint64_t bytes) = 0;
};

struct InNakPiece final : Piece {
  explicit InNakPiece(std::mt19937_64& rng) {
    const std::size_t n = 1 + rng() % 4;
    for (std::size_t i = 0; i < n; ++i)
      targets.push_back({static_cast<std::uint8_t>(1 + rng() % 127), static_cast<std::uint8_t>(1 + rng() % 15)});
  }
  void Write(capturegen::CaptureWriter& w, BusState& s, std::uint64_t bytes) override {
    const std::size_t end = w.Bytes().size() + bytes;
    while (w.Bytes().size() < end) {
      SofsDue(w, s);
      const Target& t = targets[next++ % targets.size()];
      w.Token(capturegen::kPidIn, t.address, t.endpoint);
      w.Handshake(capturegen::kPidNak);
    }
  }
  std::vector<Target> targets;
  std::size_t next = 0;
};

struct BulkPiece final : Piece {
  explicit BulkPiece(std::mt19937_64& rng)
      : target{static_cast<std::uint8_t>(1 + rng() % 127), static_cast<std::uint8_t>(1 + rng() % 15)} {}
  void Write(capturegen::CaptureWriter& w, BusState& s, std::uint64_t bytes) override {
    const std::size_t end = w.Bytes().size() + bytes;
    std::uint8_t payload[512];
    while (w.Bytes().size() < end) {
      SofsDue(w, s);
      for (auto& b : payload) {
        s.lcg = s.lcg * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(s.lcg >> 24);
      }
      w.Token(capturegen::kPidIn, target.address, target.endpoint);
      w.Data(toggle ? capturegen::kPidData1 : capturegen::kPidData0, payload);
      w.Handshake(capturegen::kPidAck);
      toggle = !toggle;
    }
  }
  Target target;
  bool toggle = false;
};

// Enumerations of a few devices, then random traffic of many.
struct MixedPiece final : Piece {
  explicit MixedPiece(std::uint64_t seed) : rng(seed) {}
  void Enumerate(capturegen::CaptureWriter& w, BusState& s, std::uint8_t address) {
    using namespace capturegen;
    w.Event(0xC0);  // bus reset
    auto control = [&](std::uint8_t dev, const std::vector<std::uint8_t>& setup, std::size_t inBytes) {
      SofsDue(w, s);
      w.Token(kPidSetup, dev, 0);
      w.Data(kPidData0, setup);
      w.Handshake(kPidAck);
      std::vector<std::uint8_t> data(std::min<std::size_t>(inBytes, 64));
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      for (int nak = 0; nak < 3; ++nak) {
        w.Token(kPidIn, dev, 0);
        w.Handshake(kPidNak);
      }
      if (inBytes) {
        w.Token(kPidIn, dev, 0);
        w.Data(kPidData1, data);
        w.Handshake(kPidAck);
        w.Token(kPidOut, dev, 0);
        w.Data(kPidData1, {});
      } else {
        w.Token(kPidIn, dev, 0);
        w.Data(kPidData1, {});
      }
      w.Handshake(kPidAck);
    };
    control(0, {0x80, 6, 0, 1, 0, 0, 64, 0}, 18);           // device descriptor
    control(0, {0x00, 5, address, 0, 0, 0, 0, 0}, 0);       // set address
    control(address, {0x80, 6, 0, 1, 0, 0, 18, 0}, 18);     // device descriptor
    control(address, {0x80, 6, 0, 2, 0, 0, 9, 0}, 9);       // configuration descriptor
    control(address, {0x80, 6, 0, 2, 0, 0, 255, 0}, 34);   // all of it
    control(address, {0x80, 6, 0, 3, 0, 0, 255, 0}, 4);     // languages
    control(address, {0x00, 9, 1, 0, 0, 0, 0, 0}, 0);       // set configuration
  }
  void Write(capturegen::CaptureWriter& w, BusState& s, std::uint64_t bytes) override {
    const std::size_t end = w.Bytes().size() + bytes;
    while (w.Bytes().size() < end) {
      if (rng() % 4 == 0)
        for (int d = 0; d < 3; ++d) Enumerate(w, s, static_cast<std::uint8_t>(1 + rng() % 127));
      capturegen::GenerateBusTraffic(w, rng(), 2000);
      s.nextSof = w.Time();
    }
  }
  std::mt19937_64 rng;
};

// Generates about `bytes` bytes of the mix named `mix` ("InNak", "Bulk", anything else: Mixed)
// from `rng`, in pieces of 16 MiB; each piece goes to take(writer) in order.
template <class Take>
void GenerateMix(const std::string& mix, std::mt19937_64& rng, std::uint64_t bytes, Take take) {
  constexpr std::uint64_t kPiece = 16 * 0x100000;
  std::unique_ptr<Piece> piece;
  if (mix == "InNak")
    piece = std::make_unique<InNakPiece>(rng);
  else if (mix == "Bulk")
    piece = std::make_unique<BulkPiece>(rng);
  else
    piece = std::make_unique<MixedPiece>(rng());
  BusState s;
  s.time = rng() % 1000000;
  s.nextSof = s.time;
  s.frame = static_cast<std::uint16_t>(rng() % 2048);
  s.lcg = static_cast<std::uint32_t>(rng());
  for (std::uint64_t done = 0; done < bytes;) {
    capturegen::CaptureWriter w;
    w.Reserve(kPiece + 64 * 1024, kPiece / 4);
    w.SetTime(s.time);
    piece->Write(w, s, std::min(kPiece, bytes - done));
    s.time = w.Time();
    done += w.Bytes().size();
    take(w);
  }
}

}  // namespace bench
