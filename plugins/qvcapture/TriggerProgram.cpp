#include "plugins/qvcapture/TriggerProgram.h"

#include <cmath>

#include "plugins/qvcapture/UnitProtocol.h"

namespace pelmor::qvcapture {

namespace {

std::uint8_t TokenCode(std::int32_t type) {
  switch (type) {
    case 1: return 0x0D;  // SETUP
    case 2: return 0x09;  // IN
    case 3: return 0x01;  // OUT
    case 4: return 0x04;  // PING
    default: return 0;    // any token
  }
}

std::uint8_t HandshakeCode(std::int32_t type) {
  switch (type) {
    case 1: return 0x2;  // ACK
    case 2: return 0xA;  // NAK
    case 3: return 0xE;  // STALL
    case 4: return 0x6;  // NYET
    case 5: return 0xC;  // ERR
    default: return 0;   // any handshake
  }
}

std::uint8_t LineBits(const std::int32_t (&lines)[8]) {
  std::uint8_t bits = 0;
  for (int k = 0; k < 8; ++k)
    if (lines[k]) bits = static_cast<std::uint8_t>(bits | (1u << k));
  return bits;
}

std::uint32_t Clamp10(long long v) { return static_cast<std::uint32_t>(v < 0 ? 0 : v > 1023 ? 1023 : v); }

std::uint32_t Word(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  return static_cast<std::uint32_t>(b0) | (static_cast<std::uint32_t>(b1) << 8) |
         (static_cast<std::uint32_t>(b2) << 16) | (static_cast<std::uint32_t>(b3) << 24);
}

std::array<std::uint8_t, 4> Bytes(std::uint32_t w) {
  return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16),
          static_cast<std::uint8_t>(w >> 24)};
}

std::uint16_t WordRegister(int slot, int word) { return static_cast<std::uint16_t>(kRegTriggerBase + 32 * slot + 4 * word); }

}  // namespace

std::uint32_t VoltageLevel(double volts) {
  const double mv = std::trunc(volts * 1000.0);
  if (!(mv > 0)) return 0;  // also NaN
  if (mv > 8000.0) return 1023;
  return Clamp10(static_cast<long long>(mv) * 1023 / 8000);
}

std::uint32_t CurrentLevel(double milliamperes) {
  const double ma = std::trunc(milliamperes);
  if (!(ma > -990.0)) return 0;
  if (ma > 990.0) return 1023;
  return Clamp10((static_cast<long long>(ma) + 990) * 1023 / 1980);
}

std::array<std::uint8_t, 3> TriggerLineBytes(const sdk::TriggerCommonBlock& common) {
  std::uint8_t idleHigh = 0;
  for (int k = 0; k < 8; ++k)
    if (!common.TriggerOutInitLow[k]) idleHigh = static_cast<std::uint8_t>(idleHigh | (1u << k));
  return {LineBits(common.TriggerInEdge), LineBits(common.TriggerOutPulse), idleHigh};
}

std::array<std::uint32_t, 8> TriggerSlotWords(const sdk::TriggerConditionSlot& s, bool lastOfRun) {
  std::array<std::uint32_t, 8> w{};
  const bool packet = s.UsePacketTrigger != 0;
  const std::uint8_t token = TokenCode(s.TokenType);
  const std::uint8_t hs = HandshakeCode(s.HsType);

  std::uint8_t b0 = 0;
  if (s.UseErrorTrigger)
    b0 |= static_cast<std::uint8_t>((s.PidError ? 0x01 : 0) | (s.CrcError ? 0x02 : 0) | (s.BitStuffingError ? 0x04 : 0));
  if (s.UseBusStateTrigger)
    b0 |= static_cast<std::uint8_t>((s.BusReset ? 0x08 : 0) | (s.Suspend ? 0x10 : 0) | (s.Disconnect ? 0x20 : 0));
  if (packet) b0 |= static_cast<std::uint8_t>((token ? 0x40 : 0) | (hs ? 0x80 : 0));
  const std::uint8_t b1 = packet ? static_cast<std::uint8_t>(token | (hs << 4)) : 0;
  const std::uint8_t b2 = packet && s.SpecifyAddr ? static_cast<std::uint8_t>((s.SpecificAddr & 0x7F) | 0x80) : 0;
  const std::uint8_t b3 =
      packet ? static_cast<std::uint8_t>((s.SpecifyEndp ? (s.SpecificEndp & 0x0F) | 0x10 : 0) |
                                         (s.DataTriggerOverPackets ? 0x80 : 0))
             : 0;
  w[0] = Word(b0, b1, b2, b3);

  const bool data = packet && s.UseDataTrigger;
  const std::uint32_t length = data ? (s.DataTriggerLength > 8 ? 8 : s.DataTriggerLength) : 0;
  std::uint8_t pattern[16] = {};
  for (std::uint32_t k = 0; k < length; ++k) {
    pattern[2 * k] = s.DataPattern[k];
    pattern[2 * k + 1] = s.MaskPattern[k];
  }
  for (int j = 0; j < 4; ++j)
    w[1 + j] = Word(pattern[4 * j], pattern[4 * j + 1], pattern[4 * j + 2], pattern[4 * j + 3]);

  const bool ext = s.UseExternalTrigger != 0;
  const bool vbus = s.UseVBusTrigger != 0;
  const std::uint8_t w5b0 = length >= 1 ? static_cast<std::uint8_t>(1u << (length - 1)) : 0;
  const std::uint8_t w5b1 = static_cast<std::uint8_t>((ext ? 0x01 : 0) | (vbus ? 0x02 : 0) | (lastOfRun ? 0x20 : 0) |
                                                      (s.StartOnTrigger ? 0x40 : 0) | (s.StopOnTrigger ? 0x80 : 0));
  std::uint8_t w5b2 = ext ? LineBits(s.ExternalTriggerPos) : 0;
  std::uint8_t w5b3 = ext ? LineBits(s.ExternalTriggerNeg) : 0;
  if (vbus) {
    w5b2 |= static_cast<std::uint8_t>((s.UseVoltageRangeMin ? 0x10 : 0) | (s.UseVoltageRangeMax ? 0x20 : 0) |
                                      (s.UseVoltageRangeMin && s.UseVoltageRangeMax &&
                                               s.VoltageRangeMax >= s.VoltageRangeMin
                                           ? 0x40
                                           : 0));
    w5b3 |= static_cast<std::uint8_t>((s.UseCurrentRangeMin ? 0x10 : 0) | (s.UseCurrentRangeMax ? 0x20 : 0) |
                                      (s.UseCurrentRangeMin && s.UseCurrentRangeMax &&
                                               s.CurrentRangeMax >= s.CurrentRangeMin
                                           ? 0x40
                                           : 0));
  }
  w[5] = Word(w5b0, w5b1, w5b2, w5b3);

  std::uint64_t levels = 0;
  if (s.UseTriggerOut) {
    levels |= LineBits(s.TriggerOutPos);
    levels |= static_cast<std::uint64_t>(LineBits(s.TriggerOutNeg)) << 8;
  }
  if (vbus) {
    if (s.UseVoltageRangeMin) levels |= static_cast<std::uint64_t>(VoltageLevel(s.VoltageRangeMin)) << 16;
    if (s.UseVoltageRangeMax) levels |= static_cast<std::uint64_t>(VoltageLevel(s.VoltageRangeMax)) << 26;
    if (s.UseCurrentRangeMin) levels |= static_cast<std::uint64_t>(CurrentLevel(s.CurrentRangeMin)) << 36;
    if (s.UseCurrentRangeMax) levels |= static_cast<std::uint64_t>(CurrentLevel(s.CurrentRangeMax)) << 46;
  }
  w[6] = static_cast<std::uint32_t>(levels);
  w[7] = static_cast<std::uint32_t>(levels >> 32);
  return w;
}

std::uint8_t PretriggerCommandByte(const sdk::TriggerSettingRecord& record) {
  bool starts = false;
  for (const auto& s : record.slots)
    if (s.inUse && s.StartOnTrigger) starts = true;
  return static_cast<std::uint8_t>(record.common.PretriggerSize | (starts ? 0x80 : 0));
}

bool ProgramTriggers(const sdk::TriggerSettingRecord& record, RegisterSink& sink) {
  const auto lines = TriggerLineBytes(record.common);
  if (!sink.WriteRegister(kRegTriggerLines, lines)) return false;
  constexpr int n = static_cast<int>(sdk::TriggerSettingRecord::kSlotCount);
  for (int i = 0; i < n; ++i) {
    if (!record.slots[i].inUse) continue;
    const bool last = i == n - 1 || !record.slots[i + 1].inUse;
    const auto words = TriggerSlotWords(record.slots[i], last);
    for (int j = 0; j < 8; ++j)
      if (!sink.WriteRegister(WordRegister(i, j), Bytes(words[j]))) return false;
  }
  const std::uint8_t pre = PretriggerCommandByte(record);
  if (!sink.Command(kCommandTrigger, std::span<const std::uint8_t>(&pre, 1))) return false;
  const std::uint8_t post = record.common.PosttriggerSize;
  return sink.WriteRegister(kRegPostTrigger, std::span<const std::uint8_t>(&post, 1));
}

bool ClearTriggers(RegisterSink& sink) {
  bool ok = true;
  const std::uint8_t zero4[4] = {};
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 8; ++j) ok = sink.WriteRegister(WordRegister(i, j), zero4) && ok;
  const std::uint8_t zero = 0;
  ok = sink.Command(kCommandTrigger, std::span<const std::uint8_t>(&zero, 1)) && ok;
  ok = sink.WriteRegister(kRegPostTrigger, std::span<const std::uint8_t>(&zero, 1)) && ok;
  return ok;
}

}  // namespace pelmor::qvcapture
