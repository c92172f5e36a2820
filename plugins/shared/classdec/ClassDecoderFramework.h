// The framework every external class decoder plug-in shares: the terminals and units learned per
// interface key, the reading of one class-specific descriptor through the description's parser,
// the decoder manager the core's class-decoder registry asks, and the plug-in's one export,
// DllGetClassObject.
//
// A plug-in links the `plugin_classdec` target and defines ClassDecoderTable(); its
// DllGetClassObject then answers the class-decoder family with the library's one manager.
//
// Decoders are shared by every log of the process: what they learn is kept under a lock, and the
// request decoders they make hold a copy, so naming a request needs no lock at all.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"
#include "plugins/shared/sdk/DecoderFamilies.h"
#include "plugins/shared/sdk/DescriptorLearning.h"
#include "plugins/shared/sdk/DeviceInfo.h"

namespace pelmor::classdec {

using sdk::ClassTriple;
using sdk::IUsbExternalClassDecoder;

// One terminal or unit learned from a descriptor: its id, the descriptor subtype and a 16-bit type
// (the process type of an audio processing unit, the terminal type of a video terminal; 0xFFFF
// when the descriptor gives none).
struct TermUnitType {
  std::uint8_t id;
  std::uint8_t subtype;
  std::uint16_t type;
  bool operator==(const TermUnitType&) const = default;
};
static_assert(sizeof(TermUnitType) == 4);

// Ids are one byte, so an interface never has more terminals and units than this.
inline constexpr std::size_t kMaxUnitsPerKey = 256;

// The terminals and units of every interface key, in the order learned. Only the first unit of an
// id is kept (a later one of the same id could never be named), so a key holds at most 256.
class UnitTable {
 public:
  // False when the unit was not kept: its id is held already, or the key is full.
  bool Add(std::uint32_t key, const TermUnitType& unit) {
    std::lock_guard lock(lock_);
    std::vector<TermUnitType>& units = units_[key];
    if (units.size() >= kMaxUnitsPerKey) return false;
    for (const TermUnitType& u : units)
      if (u.id == unit.id) return false;
    units.push_back(unit);
    return true;
  }
  // A copy of the key's units (none when the key is unknown).
  std::vector<TermUnitType> Copy(std::uint32_t key) const {
    std::lock_guard lock(lock_);
    const auto it = units_.find(key);
    return it == units_.end() ? std::vector<TermUnitType>{} : it->second;
  }

 private:
  mutable std::mutex lock_;
  std::map<std::uint32_t, std::vector<TermUnitType>> units_;
};

// Runs the description's table over one descriptor: the parser is handed a clone of the
// descriptor's bytes moved to its type byte, and the bytes themselves. False when the bytes cannot
// be had or the parser has no table for the descriptor.
inline bool ParseDescriptor(IDescriptorChunk* descriptor, IDescriptorParser* parser,
                            DescParse::IParseResult** out) {
  if (!descriptor || !parser || !out) return false;
  ComPtr<UsbDB::IDevwalkDataByte> bytes;
  if (!descriptor->GetBytes(bytes.ReleaseAndGetAddressOf()) || !bytes) return false;
  ComPtr<UsbDB::IDevwalkDataByte> typeBytes;
  if (FAILED(bytes->Clone(typeBytes.ReleaseAndGetAddressOf())) || !typeBytes) return false;
  if (FAILED(typeBytes->Skip(1))) return false;
  ComPtr<DescParse::IParseResult> result;
  if (!parser->Parse(typeBytes.Get(), bytes.Get(), result.ReleaseAndGetAddressOf()) || !result) return false;
  *out = result.Detach();
  return true;
}

// A named value of a table run, or `fallback` when the run has none.
inline std::uint32_t ResultValue(DescParse::IParseResult* result, const char* name, std::uint32_t fallback) {
  std::uint32_t value = 0;
  return result && result->GetValue(name, &value) ? value : fallback;
}
inline bool HasValue(DescParse::IParseResult* result, const char* name) {
  std::uint32_t value = 0;
  return result && result->GetValue(name, &value);
}

// Learns one terminal or unit descriptor into `table`: the id from "m_TerminalOrUnitId", the
// subtype from "subtype" (255 when missing) and the type from `typeName` (0xFFFF when missing).
// A descriptor whose table names no terminal or unit id (a header, a class-specific endpoint) is
// read but describes no entity: true, nothing kept. False when the descriptor cannot be parsed or
// its unit is not kept.
inline bool LearnTerminalOrUnit(UnitTable& table, std::uint32_t key, IDescriptorChunk* descriptor,
                                IDescriptorParser* parser, const char* typeName) {
  ComPtr<DescParse::IParseResult> result;
  if (!ParseDescriptor(descriptor, parser, result.ReleaseAndGetAddressOf())) return false;
  if (!HasValue(result.Get(), "m_TerminalOrUnitId")) return true;
  const TermUnitType unit{static_cast<std::uint8_t>(ResultValue(result.Get(), "m_TerminalOrUnitId", 255)),
                          static_cast<std::uint8_t>(ResultValue(result.Get(), "subtype", 255)),
                          static_cast<std::uint16_t>(ResultValue(result.Get(), typeName, 0xFFFF))};
  return table.Add(key, unit);
}

// The class request key of a setup packet: bmRequestType | bRequest << 8.
inline std::uint16_t RequestKey(const std::uint8_t* setup) {
  return static_cast<std::uint16_t>(setup[0] | setup[1] << 8);
}
// The entity a request addresses (high byte of wIndex) and its control selector (high byte of wValue).
inline std::uint8_t RequestEntity(const std::uint8_t* setup) { return setup[5]; }
inline std::uint8_t ControlSelector(const std::uint8_t* setup) { return setup[3]; }

// The first unit of `units` with the id, or null.
inline const TermUnitType* FindUnit(std::span<const TermUnitType> units, std::uint8_t id) {
  for (const TermUnitType& u : units)
    if (u.id == id) return &u;
  return nullptr;
}

// The base of the request decoders that name a request by the units of one interface key: the key
// and a copy of its units, fixed at creation. Another key than its own finds no unit.
class UnitRequestDecoderBase : public RCObjectRootEx<RCObjectMultiThreadModel>, public IExternalRequstDecoder {
 public:
  struct Param {
    std::uint32_t key;
    std::span<const TermUnitType> units;
  };
  bool Setup(const Param& p) {
    try {
      key_ = p.key;
      units_.assign(p.units.begin(), p.units.end());
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

 protected:
  UnitRequestDecoderBase() = default;
  ~UnitRequestDecoderBase() = default;
  const TermUnitType* Find(std::uint32_t key, std::uint8_t id) const {
    return key == key_ ? FindUnit(units_, id) : nullptr;
  }

 private:
  std::uint32_t key_ = 0;
  std::vector<TermUnitType> units_;
};

// The decoder of a class whose requests address learned terminals and units. Traits gives
// kClassCode, kTypeName (the descriptor field that holds a terminal's type) and RequestDecoder (a
// UnitRequestDecoderBase that names the requests of one key by its copy of the units).
template <class Traits>
class UnitClassDecoder : public RCObjectRootEx<RCObjectMultiThreadModel>, public sdk::IUsbExternalClassDecoder {
 public:
  bool GetClassCode(sdk::ClassTriple* out) override {
    if (!out) return false;
    *out = Traits::kClassCode;
    return true;
  }
  bool LearnDescriptor(std::uint32_t interfaceKey, IDescriptorChunk* descriptor, IDescriptorParser* parser) override {
    try {
      return LearnTerminalOrUnit(units_, interfaceKey, descriptor, parser, Traits::kTypeName);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  bool CreateRequestDecoder(std::uint32_t interfaceKey, std::uint8_t, IExternalRequstDecoder** out) override {
    if (!out) return false;
    try {
      const std::vector<TermUnitType> units = units_.Copy(interfaceKey);
      return RCObject2<typename Traits::RequestDecoder, UnitRequestDecoderBase::Param>::Create(out, {interfaceKey, units});
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

 protected:
  UnitClassDecoder() = default;
  ~UnitClassDecoder() = default;

 private:
  UnitTable units_;
};

// Makes a decoder of the plug-in; false when it cannot be made.
using DecoderCreator = bool (*)(IUsbExternalClassDecoder** out);

// Defined by each plug-in: its decoders in index order (one or two).
std::span<const DecoderCreator> ClassDecoderTable();

// The family object: the plug-in's decoders by index (0 and 1; an empty slot where the plug-in
// has only one). The library makes one, on the first request for the family, and keeps it until
// it is unloaded.
class ExternalClassDecoderManager : public RCObjectRootEx<RCObjectMultiThreadModel>,
                                    public sdk::IUsbExternalClassDecoderManager {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ExternalClassDecoderManager, sdk::IUsbExternalClassDecoderManager, IUnknown>::Find(this, iid);
  }
  // Makes every decoder of the table; any failure fails the manager.
  bool Setup(std::span<const DecoderCreator> table) {
    if (table.empty() || table.size() > std::size(decoders_)) return false;
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (!table[i] || !table[i](decoders_[i].ReleaseAndGetAddressOf()) || !decoders_[i]) return false;
    }
    return true;
  }
  bool GetDecoder(std::uint32_t index, IUsbExternalClassDecoder** out) override {
    if (!out || index >= std::size(decoders_) || !decoders_[index]) return false;
    *out = ComPtr<IUsbExternalClassDecoder>(decoders_[index]).Detach();
    return true;
  }

 protected:
  ExternalClassDecoderManager() = default;
  ~ExternalClassDecoderManager() = default;

 private:
  ComPtr<IUsbExternalClassDecoder> decoders_[2];
};

}  // namespace pelmor::classdec
