#include "tests/support/capturegen/CaptureTraffic.h"

#include <random>
#include <vector>

namespace capturegen {
namespace {

// A SPLIT packet; its CRC5 covers the 19 bits after the PID (a broken one when asked).
void Split(CaptureWriter& out, std::uint8_t hub, std::uint8_t port, bool complete, bool badCrc = false) {
  std::uint8_t wire[4] = {kPidSplit, static_cast<std::uint8_t>((hub & 0x7F) | (complete ? 0x80 : 0)),
                          static_cast<std::uint8_t>(port & 0x7F), 0x04};  // bulk endpoint type
  const std::uint32_t bits = wire[1] | wire[2] << 8 | (wire[3] & 0x07) << 16;
  std::uint8_t reg = 0x1F;
  for (int i = 0; i < 19; ++i) {
    const bool bit = (bits >> i) & 1;
    reg = ((reg ^ bit) & 1) ? static_cast<std::uint8_t>((reg >> 1) ^ 0x14) : static_cast<std::uint8_t>(reg >> 1);
  }
  wire[3] = static_cast<std::uint8_t>((wire[3] & 0x07) | ((reg ^ 0x1F) << 3));
  if (badCrc) wire[3] ^= 0x08;
  out.TimedPacket(wire);
}

void Pre(CaptureWriter& out) {
  const std::uint8_t wire[1] = {kPidPre};
  out.TimedPacket(wire);
}

// A token whose CRC5 is wrong.
void BadToken(CaptureWriter& out, std::uint8_t pid, std::uint8_t address) {
  const std::uint8_t wire[3] = {pid, static_cast<std::uint8_t>(address & 0x7F), 0xF8};
  out.TimedPacket(wire);
}

void Value32(std::uint32_t v, std::uint8_t* b) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void GenerateBusTraffic(CaptureWriter& out, std::uint64_t seed, std::size_t transactions) {
  std::mt19937_64 rng(seed);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  std::vector<std::uint8_t> payload;
  auto data = [&](std::uint8_t pid, std::size_t n) {
    payload.resize(n);
    for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
    out.Data(pid, payload);
  };
  std::uint16_t frame = static_cast<std::uint16_t>(pick(2048));
  std::uint32_t microframe = pick(8);
  bool highSpeed = true;
  std::size_t done = 0;
  while (done < transactions) {
    // A stretch of one speed; the speed changes now and then, with a reset event.
    if (pick(40) == 0) {
      highSpeed = !highSpeed;
      out.Event(static_cast<std::uint8_t>(0xC0 + pick(5)));  // 192-196: reset the frame tracking
      if (pick(2)) {
        std::uint8_t v[4];
        Value32(pick(100000), v);
        out.Event(0xE0, v);  // 224: time base
      }
      frame = static_cast<std::uint16_t>(pick(2048));
      microframe = pick(8);
    }
    // The SOFs of the next (micro)frames; idle stretches send several in a row.
    const std::uint32_t sofs = pick(6) == 0 ? 1 + pick(20) : 1;
    for (std::uint32_t s = 0; s < sofs; ++s) {
      if (pick(200) == 0) {  // a SOF with a broken CRC
        const std::uint8_t wire[3] = {kPidSof, static_cast<std::uint8_t>(frame), 0x00};
        out.TimedPacket(wire);
      } else {
        out.Sof(frame);
      }
      if (highSpeed) {
        if (++microframe == 8) {
          microframe = 0;
          frame = (frame + 1) & 0x7FF;
        }
      } else {
        frame = (frame + 1) & 0x7FF;
      }
      if (pick(50) == 0) frame = static_cast<std::uint16_t>(pick(2048));  // a discontinuity
    }
    // A few transactions before the next SOF.
    const std::uint32_t count = pick(4);
    for (std::uint32_t t = 0; t < count && done < transactions; ++t, ++done) {
      const std::uint8_t address = static_cast<std::uint8_t>(1 + pick(127));
      const std::uint8_t endpoint = static_cast<std::uint8_t>(pick(16));
      const std::uint8_t dataPid = pick(2) ? kPidData0 : kPidData1;
      switch (pick(14)) {
        case 0:  // control setup
          out.Token(kPidSetup, address, 0);
          data(kPidData0, 8);
          out.Handshake(kPidAck);
          break;
        case 1:  // IN with data
          out.Token(kPidIn, address, endpoint);
          data(dataPid, pick(513));
          out.Handshake(kPidAck);
          break;
        case 2:  // polled IN
          out.Token(kPidIn, address, endpoint);
          out.Handshake(kPidNak);
          break;
        case 3:  // OUT with data, maybe NYET
          out.Token(kPidOut, address, endpoint);
          data(dataPid, pick(65));
          out.Handshake(pick(3) == 0 ? kPidNyet : kPidAck);
          break;
        case 4:  // PING
          out.Token(kPidPing, address, endpoint);
          out.Handshake(pick(2) ? kPidAck : kPidNak);
          break;
        case 5:  // split transaction, sometimes answered with ERR
          Split(out, static_cast<std::uint8_t>(pick(128)), static_cast<std::uint8_t>(pick(8)), pick(2), pick(20) == 0);
          out.Token(pick(2) ? kPidIn : kPidOut, address, endpoint);
          if (pick(3) == 0) {
            Pre(out);  // ERR
          } else {
            data(dataPid, pick(64));
            out.Handshake(kPidAck);
          }
          break;
        case 6:  // low speed behind a hub: PRE before token, data and handshake
          Pre(out);
          out.Token(kPidOut, address, endpoint);
          Pre(out);
          data(dataPid, pick(9));
          Pre(out);
          out.Handshake(kPidAck);
          break;
        case 7:  // a prefix that nothing takes
          if (pick(2))
            Split(out, 1, 1, false, pick(4) == 0);
          else
            Pre(out);
          out.Handshake(pick(2) ? kPidNyet : kPidAck);
          break;
        case 8:  // a token with a CRC error, then no answer
          BadToken(out, kPidIn, address);
          break;
        case 9: {  // an irregular packet: unknown PID or bad length
          const std::uint8_t wire[2] = {static_cast<std::uint8_t>(pick(2) ? 0xF0 : kPidAck), 0x12};
          out.TimedPacket({wire, pick(2) ? 1u : 2u});
          break;
        }
        case 10: {  // bus events between transactions; a time event cancelled by one of them
          if (pick(2)) {
            std::uint8_t v[5] = {1, 2, 3, 4, 5};
            out.Event(0xD0, v);
          }
          static constexpr std::uint8_t kCodes[] = {0xC5, 0xC9, 0xD8, 0xD9, 0xC6, 0x01, 0xF0};
          const std::uint8_t code = kCodes[pick(sizeof kCodes)];
          std::uint8_t v[5];
          for (auto& b : v) b = static_cast<std::uint8_t>(rng());
          const std::size_t n = code == 0xC5 ? 5 : code == 0xC9 ? 4 : (code == 0xD8 || code == 0xD9) ? 2 : 0;
          out.Event(code, {v, n});
          break;
        }
        case 11:  // empty atoms and a lone data packet
          out.EmptyAtom(pick(2), pick(2));
          data(dataPid, pick(20));
          break;
        case 12:  // a packet without time events
          out.Packet(std::vector<std::uint8_t>{kPidNak});
          break;
        default:  // OUT with an unanswered token before it (a gap closes nothing)
          out.Token(kPidOut, address, endpoint);
          out.Token(kPidIn, address, endpoint);
          data(dataPid, pick(30));
          out.Handshake(kPidAck);
          break;
      }
    }
  }
}

void GenerateBulkIn(CaptureWriter& out, std::size_t transactions, std::size_t transactionsPerSof) {
  std::vector<std::uint8_t> payload(512);
  std::uint32_t x = 12345;
  std::uint16_t frame = 0;
  std::uint32_t microframe = 0;
  for (std::size_t i = 0; i < transactions; ++i) {
    if (transactionsPerSof && i % transactionsPerSof == 0) {
      out.Sof(frame);
      if (++microframe == 8) {
        microframe = 0;
        frame = (frame + 1) & 0x7FF;
      }
    }
    for (auto& b : payload) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(x >> 24);
    }
    out.Token(kPidIn, 3, 1);
    out.Data(i % 2 ? kPidData1 : kPidData0, payload);
    out.Handshake(kPidAck);
  }
}

void GenerateInNakPollingWithSof(CaptureWriter& out, std::size_t transactions, std::size_t transactionsPerSof) {
  std::uint16_t frame = 0;
  std::uint32_t microframe = 0;
  for (std::size_t i = 0; i < transactions; ++i) {
    if (transactionsPerSof && i % transactionsPerSof == 0) {
      out.Sof(frame);
      if (++microframe == 8) {
        microframe = 0;
        frame = (frame + 1) & 0x7FF;
      }
    }
    out.Token(kPidIn, 1, 1);
    out.Handshake(kPidNak);
  }
}

}  // namespace capturegen
