// Fuzz target of the class decoders: random descriptors are learned and random setup packets
// named under a few interface keys by the audio-control, audio-streaming and video-control
// decoders. With bit 0 of byte 0 set the descriptors go through the shipped description's parsers
// of the three classes (loaded once from the build's program folder); clear, a stand-in parser
// answers values read from the input, and every name is checked against a plain model of what
// was learned: the first unit of an id per key, copied when a request decoder is made. Any name
// must be one of the decoders' tables; memory stays bounded (at most 256 units per key).
//
// After byte 0, records: an operation byte, whose bits 0-1 give the key, and
//   bits 6-7 = 0: learn; a length byte and that many descriptor bytes;
//   bits 6-7 = 1: make the request decoders of the key;
//   bits 6-7 = 2 or 3: name; 8 setup bytes, asked of the request decoders made last for the key.
// Stand-in values, from the descriptor bytes: byte 0 id, 1 subtype, 2-3 type and format tag,
// 4 flags (bit 0 id given, bit 1 subtype, bit 2 type, bit 3 format tag, bit 7 no table).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/devicemodel/UsbDeviceClass.h"
#include "platform/win/report.h"
#include "plugins/motiondec/Motiondec.h"
#include "plugins/sounddec/Sounddec.h"
#include "tests/plugins/shared/ClassDecoderFakes.h"

namespace {

using pelmor::classdec::TermUnitType;
using pelmor::sdk::IUsbExternalClassDecoder;

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr int kDecoders = 3;  // audio control, audio streaming, video control
constexpr std::uint8_t kCodes[kDecoders][3] = {{1, 1, 0}, {1, 2, 0}, {14, 1, 0}};

const std::set<std::string>& KnownTables() {
  static const std::set<std::string> names = [] {
    std::set<std::string> n;
    const TermUnitType probe[] = {{1, 2, 0}, {1, 3, 0}, {1, 4, 0}, {1, 5, 0}, {1, 8, 0}, {1, 6, 0}, {1, 7, 0},
                                  {1, 2, motiondec::kCameraTerminalType}, {1, 6, 0xFFFF}};
    for (const TermUnitType& u : probe) {
      for (int cs = 0; cs < 256; ++cs)
        if (const char* name = sounddec::AudioControlTableName(u, static_cast<std::uint8_t>(cs))) n.insert(name);
      for (std::uint16_t type = 0; type < 16; ++type)
        if (const char* name = sounddec::AudioControlTableName({1, 7, type}, 0)) n.insert(name);
      for (bool info : {false, true})
        if (const char* name = motiondec::VideoClass::UnitTableName(u, info)) n.insert(name);
    }
    n.insert("ClsReq_AS1_SetGetMPEGControlRequest");
    n.insert("ClsReq_AS1_SetGetAC3ControlRequest");
    n.insert("ClsReq_VC1_GetSetInterfaceControlRequest");
    return n;
  }();
  return names;
}

// What a request decoder made from the model should answer.
struct Expected {
  std::vector<TermUnitType> units;  // audio control or video control
  std::uint16_t tag = 0x1000;       // audio streaming
};

const char* ModelName(int decoder, const Expected& e, const std::uint8_t* setup) {
  const std::uint16_t key = static_cast<std::uint16_t>(setup[0] | setup[1] << 8);
  const TermUnitType* unit = nullptr;
  auto find = [&] {
    for (const TermUnitType& u : e.units)
      if (u.id == setup[5]) return &u;
    return static_cast<const TermUnitType*>(nullptr);
  };
  switch (decoder) {
    case 0:
      if (!sounddec::IsAudioRequestKey(key)) return nullptr;
      unit = find();
      return unit ? sounddec::AudioControlTableName(*unit, setup[3]) : nullptr;
    case 1:
      if (!sounddec::IsAudioRequestKey(key)) return nullptr;
      return e.tag == 0x1001 ? "ClsReq_AS1_SetGetMPEGControlRequest"
                             : e.tag == 0x1002 ? "ClsReq_AS1_SetGetAC3ControlRequest" : nullptr;
    default:
      if (!motiondec::IsVideoRequestKey(key)) return nullptr;
      if (setup[5] == 0) return "ClsReq_VC1_GetSetInterfaceControlRequest";
      unit = find();
      return unit ? motiondec::VideoClass::UnitTableName(*unit, key == motiondec::kGetInfoKey) : nullptr;
  }
}

ComPtr<UsbDB::IDevwalkDataByte> ByteEnum(const classdectest::Bytes& bytes) {
  std::vector<ComPtr<UsbDB::IUsbDataByte>> list(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    Check(UsbDB::CreateUsbDataByte(bytes[i], 0, static_cast<ULONG>(i), &list[i]));
  ComPtr<UsbDB::IDevwalkDataByte> e;
  Check(UsbDB::CreateDataByteEnumerator(std::span<const ComPtr<UsbDB::IUsbDataByte>>(list), &e));
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::array<ComPtr<IDescriptorParser>, kDecoders> parsers = [] {
    pelmor::win::SetReporter([](pelmor::win::ReportKind, const std::string&) {});
    Check(DescParse::LoadDescription(std::string(PELMOR_BIN_DIR) + "/data", DescParse::kLanguageDefault,
                                     DescParse::kRootDescriptionName));
    std::array<ComPtr<IDescriptorParser>, kDecoders> p;
    for (int i = 0; i < kDecoders; ++i) {
      ComPtr<DescParse::IClassVendorSpecific> specific;
      Check(DescParse::FindClassSpecific(kCodes[i], &specific));
      Check(UsbDB::CreateDescriptorParser(specific.Get(), UsbDB::GetDummyStringDescList(), &p[i]));
    }
    return p;
  }();
  if (size < 1) return 0;
  const bool described = data[0] & 1;
  ComPtr<IUsbExternalClassDecoder> decoders[kDecoders];
  Check(sounddec::CreateAudioControlDecoder(&decoders[0]));
  Check(sounddec::CreateAudioStreamingDecoder(&decoders[1]));
  Check(motiondec::CreateVideoControlDecoder(&decoders[2]));
  ComPtr<IExternalRequstDecoder> requests[kDecoders][4];
  Expected made[kDecoders][4];
  Expected learned[kDecoders][4];
  classdectest::FakeParser fake;

  std::size_t at = 1;
  while (at < size) {
    const std::uint8_t op = data[at++];
    const std::uint32_t key = op & 3;
    switch (op >> 6) {
      case 0: {  // learn
        if (at >= size) return 0;
        const std::size_t length = data[at++];
        const std::size_t n = std::min(length, size - at);
        const classdectest::Bytes bytes(data + at, data + at + n);
        at += n;
        ComPtr<IDescriptorChunk> chunk;
        if (described) {
          if (!UsbDB::CutDescriptorChunk(ByteEnum(bytes).Get(), &chunk)) break;
          for (int d = 0; d < kDecoders; ++d) decoders[d]->LearnDescriptor(key, chunk.Get(), parsers[d].Get());
          break;
        }
        std::uint8_t v[5] = {};
        for (std::size_t i = 0; i < 5 && i < n; ++i) v[i] = bytes[i];
        const std::uint16_t type = static_cast<std::uint16_t>(v[2] | v[3] << 8);
        fake.result.values.clear();
        if (v[4] & 1) fake.result.values["m_TerminalOrUnitId"] = v[0];
        if (v[4] & 2) fake.result.values["subtype"] = v[1];
        if (v[4] & 4) fake.result.values["wProcessType"] = fake.result.values["type"] = type;
        if (v[4] & 8) fake.result.values["wFormatTag"] = type;
        fake.matches = !(v[4] & 0x80);
        classdectest::FakeDescriptor descriptor(bytes);
        for (int d = 0; d < kDecoders; ++d) {
          const bool ok = decoders[d]->LearnDescriptor(key, &descriptor, &fake);
          Expected& e = learned[d][key];
          bool expectOk = fake.matches && !bytes.empty();
          if (expectOk && d == 1 && (v[4] & 8)) e.tag = type;
          if (expectOk && d != 1 && (v[4] & 1)) {
            bool held = false;
            for (const TermUnitType& u : e.units) held |= u.id == v[0];
            expectOk = !held;
            if (!held)
              e.units.push_back({v[0], static_cast<std::uint8_t>(v[4] & 2 ? v[1] : 255),
                                 static_cast<std::uint16_t>(v[4] & 4 ? type : 0xFFFF)});
          }
          Check(ok == expectOk);
          Check(e.units.size() <= pelmor::classdec::kMaxUnitsPerKey);
        }
        break;
      }
      case 1:  // make the request decoders
        for (int d = 0; d < kDecoders; ++d) {
          requests[d][key].Reset();
          Check(decoders[d]->CreateRequestDecoder(key, op, &requests[d][key]) && requests[d][key]);
          made[d][key] = learned[d][key];
        }
        break;
      default: {  // name
        if (size - at < 8) return 0;
        const std::uint8_t* setup = data + at;
        at += 8;
        for (int d = 0; d < kDecoders; ++d) {
          if (!requests[d][key]) continue;
          const char* name = requests[d][key]->GetRequestTableName(key, setup);
          Check(!name || KnownTables().count(name));
          if (!described) {
            const char* want = ModelName(d, made[d][key], setup);
            Check((name == nullptr) == (want == nullptr) && (!name || std::string(name) == want));
          }
          // Another key than the decoder's own finds no unit.
          const char* other = requests[d][key]->GetRequestTableName(key + 4, setup);
          Check(!other || d == 1 || std::string(other) == "ClsReq_VC1_GetSetInterfaceControlRequest");
        }
        break;
      }
    }
  }
  return 0;
}
