/*
 * Builds synthetic USB capture streams: packet bytes with their CRCs, the atoms that carry them,
 * and seeded random mixes of both. The free wire functions only return bytes; CaptureWriter turns
 * bytes into atoms, and whatever it writes ends in Atom, which extends the byte stream and the
 * list of atom positions together. Timed packets share one clock, so the order of calls decides
 * the times written. The generators append to what the writer already holds, and the random ones
 * seed one engine per call, so adding, removing or reordering a draw shifts all later ones.
 */
#include "tests/support/capturegen/CaptureGen.h"

#include <algorithm>
#include <cassert>

namespace capturegen {

// Bits enter least significant first, so the USB polynomial 0x05 appears mirrored as 0x14. The
// register starts at all ones and the remainder is inverted at the end. Eleven zero bits leave
// 0x1D in the register, which gives 0x02.
std::uint8_t UsbCrc5(std::uint16_t elevenBits) {
  std::uint8_t reg = 0x1F;
  for (int i = 0; i < 11; ++i) {
    const bool bit = (elevenBits >> i) & 1;
    reg = ((reg ^ bit) & 1) ? static_cast<std::uint8_t>((reg >> 1) ^ 0x14) : static_cast<std::uint8_t>(reg >> 1);
  }
  return reg ^ 0x1F;
}

// Same scheme with 16 bits, where 0xA001 is 0x8005 mirrored. An empty span returns 0, because the
// start value is inverted straight back, so a zero-length data packet carries two zero CRC bytes.
std::uint16_t UsbCrc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t reg = 0xFFFF;
  for (std::uint8_t b : bytes) {
    for (int i = 0; i < 8; ++i) {
      const bool bit = (b >> i) & 1;
      reg = ((reg ^ bit) & 1) ? static_cast<std::uint16_t>((reg >> 1) ^ 0xA001) : static_cast<std::uint16_t>(reg >> 1);
    }
  }
  return reg ^ 0xFFFF;
}

// Agrees with UsbCrc5 when count is 11. Count must not exceed 32, the width of bits, since a
// longer shift is undefined.
std::uint8_t UsbCrc5Bits(std::uint32_t bits, int count) {
  std::uint8_t reg = 0x1F;
  for (int i = 0; i < count; ++i) {
    const bool bit = (bits >> i) & 1;
    reg = ((reg ^ bit) & 1) ? static_cast<std::uint8_t>((reg >> 1) ^ 0x14) : static_cast<std::uint8_t>(reg >> 1);
  }
  return reg ^ 0x1F;
}

std::vector<std::uint8_t> TokenWire(std::uint8_t pid, std::uint8_t address, std::uint8_t endpoint, bool badCrc) {
  // The address takes bits 0 to 6, the endpoint bits 7 to 10 and the CRC bits 11 to 15; larger
  // arguments are masked, not rejected. Address 1 with endpoint 1 gives 0x81 and CRC 0x0B, so the
  // bytes after the identifier are 0x81 0x58.
  const std::uint16_t bits = static_cast<std::uint16_t>((address & 0x7F) | ((endpoint & 0x0F) << 7));
  std::uint8_t crc = UsbCrc5(bits);
  if (badCrc) crc ^= 0x1F;
  const std::uint16_t field = static_cast<std::uint16_t>(bits | (crc << 11));
  return {pid, static_cast<std::uint8_t>(field & 0xFF), static_cast<std::uint8_t>(field >> 8)};
}

std::vector<std::uint8_t> SofWire(std::uint16_t frame, bool badCrc) {
  // The frame number fills the same eleven bits that a token divides between address and endpoint,
  // so UsbCrc5 serves both.
  const std::uint16_t bits = frame & 0x7FF;
  std::uint8_t crc = UsbCrc5(bits);
  if (badCrc) crc ^= 0x1F;
  const std::uint16_t field = static_cast<std::uint16_t>(bits | (crc << 11));
  return {kPidSof, static_cast<std::uint8_t>(field & 0xFF), static_cast<std::uint8_t>(field >> 8)};
}

std::vector<std::uint8_t> DataWire(std::uint8_t pid, std::span<const std::uint8_t> payload, bool badCrc) {
  std::vector<std::uint8_t> wire;
  wire.reserve(payload.size() + 3);
  wire.push_back(pid);
  wire.insert(wire.end(), payload.begin(), payload.end());
  // The CRC covers the payload alone; the identifier in front is left out.
  std::uint16_t crc = UsbCrc16(payload);
  if (badCrc) crc ^= 0xFFFF;
  wire.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  wire.push_back(static_cast<std::uint8_t>(crc >> 8));
  return wire;
}

std::vector<std::uint8_t> SplitWire(std::uint8_t hub, bool complete, std::uint8_t port, bool s, bool e,
                                    std::uint8_t endpointType, bool badCrc) {
  // Bits 0 to 6 are the hub, 7 the complete flag, 8 to 14 the port, 15 S, 16 E, 17 and 18 the
  // type. With five CRC bits on top they fill exactly three bytes. A start with hub 1, port 1 and
  // type 2 gives 0x40101.
  const std::uint32_t bits = std::uint32_t(hub & 0x7F) | std::uint32_t(complete) << 7 | std::uint32_t(port & 0x7F) << 8 |
                             std::uint32_t(s) << 15 | std::uint32_t(e) << 16 | std::uint32_t(endpointType & 3) << 17;
  std::uint8_t crc = UsbCrc5Bits(bits, 19);
  if (badCrc) crc ^= 0x1F;
  const std::uint32_t field = bits | std::uint32_t(crc) << 19;
  return {kPidSplit, static_cast<std::uint8_t>(field), static_cast<std::uint8_t>(field >> 8),
          static_cast<std::uint8_t>(field >> 16)};
}

void CaptureWriter::Atom(bool packet, std::span<const std::uint8_t> payload, bool longForm) {
  // In the long form the size has four bits in the first header byte and eight in the second. A
  // larger size would spill into the marker bits. The payload must not be a view of Bytes(), as
  // the appends below may move that storage.
  assert(payload.size() <= 4095);
  const auto n = static_cast<std::uint32_t>(payload.size());
  // The offset has to be taken before the header is pushed.
  AtomInfo info{bytes_.size(), 0, 0, 0};
  const std::uint8_t kind = packet ? 0x80 : 0x00;
  // Sizes from 0x70 (112) up would look like the long-form marker in the low seven bits, so the
  // one-byte header stops at 111.
  if (n < 112 && !longForm) {
    bytes_.push_back(static_cast<std::uint8_t>(kind | n));
    info.headerLength = 1;
  } else {
    // A 300-byte packet (0x12C) gets the header 0xF1 0x2C; a 5-byte event forced into this form
    // gets 0x70 0x05.
    bytes_.push_back(static_cast<std::uint8_t>(kind | 0x70 | (n >> 8)));
    bytes_.push_back(static_cast<std::uint8_t>(n & 0xFF));
    info.headerLength = 2;
  }
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  info.length = info.headerLength + n;
  // An empty atom is recorded as kind 0 whichever flag it was written with, although the flag bit
  // stays in its header.
  info.kind = n == 0 ? 0 : (packet ? 1 : 2);
  atoms_.push_back(info);
}

void CaptureWriter::Event(std::uint8_t code, std::span<const std::uint8_t> value) {
  std::uint8_t buf[4096];
  // The code counts as payload, so an event without a value still makes a one-byte atom of kind 2,
  // not an empty one.
  buf[0] = code;
  const std::size_t n = std::min<std::size_t>(value.size(), sizeof buf - 1);
  std::copy_n(value.begin(), n, buf + 1);
  Atom(false, {buf, n + 1});
}

void CaptureWriter::TimedPacket(std::span<const std::uint8_t> wire, std::uint32_t unitsPerByte) {
  // Times go out as 40 bits, low byte first; higher bits of the 64-bit clock are dropped.
  auto time40 = [](std::uint64_t t, std::uint8_t* v) {
    for (int i = 0; i < 5; ++i) v[i] = static_cast<std::uint8_t>(t >> (8 * i));
  };
  std::uint8_t v[5];
  time40(time_, v);
  Event(0xD0, v);
  // With the clock at 0, a three-byte token at one unit per byte runs from 0 to 3, and with the
  // default gap of 20 the next packet starts at 23.
  const std::uint64_t end = time_ + std::uint64_t(wire.size()) * unitsPerByte;
  time40(end, v);
  Event(0xD1, v);
  // The packet follows both its time events, so each call adds three atoms, with the packet last.
  Packet(wire);
  time_ = end + gap_;
}

// Token, Data and Sof give the same bytes as TokenWire, DataWire and SofWire with a correct CRC.
// To send a broken one, pass the result of those functions to Wire.
void CaptureWriter::Token(std::uint8_t pid, std::uint8_t address, std::uint8_t endpoint) {
  const std::uint16_t bits = static_cast<std::uint16_t>((address & 0x7F) | ((endpoint & 0x0F) << 7));
  const std::uint16_t field = static_cast<std::uint16_t>(bits | (UsbCrc5(bits) << 11));
  const std::uint8_t wire[3] = {pid, static_cast<std::uint8_t>(field & 0xFF), static_cast<std::uint8_t>(field >> 8)};
  TimedPacket(wire);
}

void CaptureWriter::Data(std::uint8_t pid, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> wire;
  wire.reserve(payload.size() + 3);
  wire.push_back(pid);
  wire.insert(wire.end(), payload.begin(), payload.end());
  const std::uint16_t crc = UsbCrc16(payload);
  wire.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  wire.push_back(static_cast<std::uint8_t>(crc >> 8));
  TimedPacket(wire);
}

void CaptureWriter::Handshake(std::uint8_t pid) {
  const std::uint8_t wire[1] = {pid};
  TimedPacket(wire);
}

void CaptureWriter::Sof(std::uint16_t frame) {
  const std::uint16_t bits = frame & 0x7FF;
  const std::uint16_t field = static_cast<std::uint16_t>(bits | (UsbCrc5(bits) << 11));
  const std::uint8_t wire[3] = {kPidSof, static_cast<std::uint8_t>(field & 0xFF), static_cast<std::uint8_t>(field >> 8)};
  TimedPacket(wire);
}

void CaptureWriter::Split(std::uint8_t hub, bool complete, std::uint8_t port, std::uint8_t endpointType) {
  TimedPacket(SplitWire(hub, complete, port, false, false, endpointType));
}

void CaptureWriter::Transaction(std::uint8_t tokenPid, std::uint8_t address, std::uint8_t endpoint, int dataBytes,
                                std::uint8_t dataPid, std::uint8_t handshakePid) {
  Token(tokenPid, address, endpoint);
  // Zero still sends a data packet, one with an empty payload; only a negative count leaves it
  // out.
  if (dataBytes >= 0) {
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(dataBytes));
    // The pattern depends on the address, so payloads for different addresses can be told apart:
    // address 3 gives 3, 10, 17 and so on, modulo 256.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + address);
    Data(dataPid, payload);
  }
  if (handshakePid) Handshake(handshakePid);
}

MixCounts GenerateTransactionMix(CaptureWriter& out, std::uint64_t seed, std::size_t transactions, bool highSpeed) {
  std::mt19937_64 rng(seed);
  // Returns 0 to n - 1; n must not be zero.
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  MixCounts c;
  std::uint16_t frame = static_cast<std::uint16_t>(pick(2048));
  std::uint32_t microframe = 0;
  std::vector<std::uint8_t> payload;
  auto sof = [&] {
    const bool bad = pick(200) == 0;
    out.Wire(SofWire(frame, bad));
    ++c.sofs;
    // SOFs are counted here because the loop at the end of each transaction starts after them.
    ++c.packets;
    // At full speed the first test already holds, so every SOF advances the frame and microframe
    // stays 0. At high speed eight SOFs share a number. Frame 2047 is followed by 0.
    if (!highSpeed || ++microframe == 8) {
      microframe = 0;
      frame = static_cast<std::uint16_t>((frame + 1) & 0x7FF);
    }
  };
  for (std::size_t t = 0; t < transactions; ++t) {
    if (pick(4) == 0) {
      const std::uint32_t n = 1 + pick(highSpeed ? 20 : 3);  // idle SOF runs, sometimes long
      for (std::uint32_t k = 0; k < n; ++k) sof();
    }
    if (pick(40) == 0) {
      static constexpr std::uint8_t kCodes[] = {0xC0, 0xC1, 0xC5, 0xC9, 0xD8, 0xD9, 0xE0};
      const std::uint8_t code = kCodes[pick(sizeof kCodes)];
      std::uint8_t value[5];
      // Five bytes are drawn whatever the code needs, so the value length does not shift later
      // draws.
      for (auto& b : value) b = static_cast<std::uint8_t>(rng());
      const std::size_t n = code == 0xC5 ? 5 : code == 0xC9 || code == 0xE0 ? 4 : code == 0xC1 ? 0 : 2;
      out.Event(code, {value, n});
      // Counts only these bus events, not the two time events written with each timed packet.
      ++c.events;
    }
    const std::uint8_t address = static_cast<std::uint8_t>(pick(12));
    const std::uint8_t endpoint = static_cast<std::uint8_t>(pick(4));
    const std::uint32_t kind = pick(100);
    // Drawn for every transaction, but only the IN token and the OUT data packet use it.
    const bool badCrc = pick(100) == 0;
    // Taken after the SOFs and the bus event, so that the SOF packets are not counted twice.
    std::size_t before = out.Atoms().size();
    if (kind < 40) {  // IN polled: NAK, or data and ACK
      if (pick(3)) {
        out.Wire(TokenWire(kPidIn, address, endpoint, badCrc));
        out.Handshake(kPidNak);
      } else {
        out.Wire(TokenWire(kPidIn, address, endpoint, badCrc));
        payload.resize(pick(65));
        out.Data(pick(2) ? kPidData0 : kPidData1, payload);
        out.Handshake(kPidAck);
      }
    } else if (kind < 55) {  // control setup
      out.Transaction(kPidSetup, address, 0, 8, kPidData0, kPidAck);
    } else if (kind < 70) {  // OUT with ACK, NAK, NYET or STALL
      static constexpr std::uint8_t kAnswers[] = {kPidAck, kPidNak, kPidNyet, kPidStall};
      out.Token(kPidOut, address, endpoint);
      // The payload is only ever resized in this function, so its bytes are zeros and just the
      // length varies, here from 0 to 512.
      payload.resize(pick(513));
      out.Wire(DataWire(kPidData1, payload, badCrc));
      out.Handshake(kAnswers[pick(4)]);
    } else if (kind < 78) {  // PING
      out.Token(kPidPing, address, endpoint);
      out.Handshake(pick(2) ? kPidAck : kPidNak);
    } else if (kind < 90) {  // split transactions
      out.Split(static_cast<std::uint8_t>(1 + pick(5)), pick(2), static_cast<std::uint8_t>(1 + pick(4)));
      out.Token(kPidIn, address, endpoint);
      switch (pick(3)) {
        case 0: out.Handshake(kPidAck); break;
        // ERR and PRE share one packet identifier; only the position in the transaction tells them
        // apart.
        case 1: out.Handshake(kPidPre); break;  // ERR
        default:
          payload.resize(pick(9));
          out.Data(kPidData0, payload);
      }
    } else {  // low speed behind a hub: PRE before every packet from the host
      out.Pre();
      out.Token(kPidOut, address, endpoint);
      out.Pre();
      payload.resize(pick(9));
      out.Data(kPidData0, payload);
      out.Handshake(kPidAck);
    }
    // A polled IN with NAK adds six atoms, of which two are packets.
    for (std::size_t i = before; i < out.Atoms().size(); ++i)
      if (out.Atoms()[i].kind == 1) ++c.packets;
  }
  return c;
}

void GenerateRandomMix(CaptureWriter& out, std::uint64_t seed, std::size_t atomCount) {
  std::mt19937_64 rng(seed);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  static constexpr std::uint8_t kCodes[] = {0x01, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC9,
                                            0xD8, 0xD9, 0xE0, 0xF0, 0xF1, 0xF2, 0x42};
  std::vector<std::uint8_t> payload;
  // Atoms already in the writer do not count towards atomCount.
  const std::size_t end = out.Atoms().size() + atomCount;
  while (out.Atoms().size() < end) {
    const std::size_t left = end - out.Atoms().size();
    const std::uint32_t r = pick(1000);
    // With fewer than three atoms left, such a draw falls through to the event branch, which
    // writes one atom. That makes the total come out exact.
    if (r < 450 && left >= 3) {  // timed packets: three atoms
      switch (pick(4)) {
        case 0: out.Token(pick(2) ? kPidIn : kPidOut, static_cast<std::uint8_t>(pick(128)), static_cast<std::uint8_t>(pick(16))); break;
        case 1: out.Handshake(pick(2) ? kPidNak : kPidAck); break;
        case 2: out.Sof(static_cast<std::uint16_t>(pick(2048))); break;
        default:
          payload.resize(pick(65));
          for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
          out.Data(pick(2) ? kPidData0 : kPidData1, payload);
      }
    } else if (r < 800) {  // a bus event with its value bytes
      const std::uint8_t code = kCodes[pick(sizeof kCodes)];
      std::uint8_t value[5];
      for (auto& b : value) b = static_cast<std::uint8_t>(rng());
      const std::size_t n = code == 0xC5 ? 5 : code == 0xC9 || code == 0xE0 ? 4 : (code == 0xC0 || code == 0xD8 || code == 0xD9) ? 2 : 0;
      out.Event(code, {value, n});
    } else if (r < 900) {  // an empty atom, short or long form
      out.EmptyAtom(pick(2), pick(4) == 0);
    } else if (r < 990) {  // a short payload in the long form, or a raw packet
      // At most 111 bytes, the sizes for which both header forms are possible.
      payload.resize(pick(112));
      for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
      out.Atom(pick(2), payload, pick(2));
    } else {  // a long payload, up to the largest
      // Draws 990 and 991 give the full 4095 bytes, the others 112 to 4094, so the header here has
      // two bytes in each case.
      payload.resize(r < 992 ? 4095 : 112 + pick(4095 - 112));
      for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
      out.Atom(pick(2), payload);
    }
  }
}

void GenerateInNakPolling(CaptureWriter& out, std::size_t transactions, std::uint8_t address, std::uint8_t endpoint) {
  for (std::size_t i = 0; i < transactions; ++i) {
    out.Token(kPidIn, address, endpoint);
    out.Handshake(kPidNak);
  }
}

// The sizes add up to exactly total, and a total of 0 gives an empty list. maxChunk must not be 0,
// as it is used as a divisor.
std::vector<std::size_t> RandomChunkSizes(std::uint64_t seed, std::size_t total, std::size_t maxChunk) {
  std::mt19937_64 rng(seed);
  std::vector<std::size_t> sizes;
  std::size_t done = 0;
  while (done < total) {
    // Mostly small chunks, with a few large ones.
    std::size_t n = (rng() % 8 == 0) ? 1 + rng() % maxChunk : 1 + rng() % std::max<std::size_t>(1, maxChunk / 64);
    // With maxChunk 4096, about seven draws in eight are at most 64 bytes. The last chunk is cut
    // to what remains.
    n = std::min(n, total - done);
    sizes.push_back(n);
    done += n;
  }
  return sizes;
}

}  // namespace capturegen
