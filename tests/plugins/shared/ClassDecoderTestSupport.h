// Helpers of the class-decoder tests: descriptors parsed by the shipped description, setup
// packets, the plug-ins of the program folder, and a device built by the device model from a
// configuration descriptor with a class decoder in place.
#pragma once

#include <dlfcn.h>
#include <elf.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/devicemodel/UsbDeviceBuilders.h"
#include "application/winapp/devicemodel/UsbDeviceClass.h"
#include "platform/com/comptr.h"
#include "plugins/shared/sdk/DecoderFamilies.h"
#include "plugins/shared/sdk/DescriptorLearning.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"
#include "tests/application/winapp/devicemodel/ScanTraffic.h"
#include "tests/plugins/shared/ClassDecoderFakes.h"

namespace classdectest {


// A descriptor over the given bytes (the device model's own chunk).
inline ComPtr<IDescriptorChunk> Descriptor(const Bytes& bytes) {
  ComPtr<IDescriptorChunk> chunk;
  if (!UsbDB::CutDescriptorChunk(devmodeltest::ByteEnum(bytes).Get(), &chunk)) chunk.Reset();
  return chunk;
}

inline bool Learn(pelmor::sdk::IUsbExternalClassDecoder* decoder, std::uint32_t key, const Values& values,
                  FakeParser& parser) {
  return LearnValues(decoder, key, values, parser);
}

// Learns descriptors through the shipped description's class definition of `codes`.
class DescribedLearner {
 public:
  explicit DescribedLearner(const std::uint8_t codes[3]) {
    ComPtr<DescParse::IClassVendorSpecific> specific;
    if (DescParse::FindClassSpecific(codes, &specific))
      UsbDB::CreateDescriptorParser(specific.Get(), UsbDB::GetDummyStringDescList(), &parser_);
  }
  bool Ready() const { return parser_ != nullptr; }
  bool Learn(pelmor::sdk::IUsbExternalClassDecoder* decoder, std::uint32_t key, const Bytes& descriptor) {
    ComPtr<IDescriptorChunk> chunk = Descriptor(descriptor);
    return chunk && decoder->LearnDescriptor(key, chunk.Get(), parser_.Get());
  }

 private:
  ComPtr<IDescriptorParser> parser_;
};

// A class request's setup packet: type, request, control selector, entity, interface 0, length.
inline Bytes Request(std::uint8_t type, std::uint8_t request, std::uint8_t selector, std::uint8_t entity,
                   std::uint16_t length = 2) {
  return {type, request, 0, selector, 0, entity, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
}

// The table name a request decoder made for `key` gives, as a string ("" for none).
inline std::string NameOf(IExternalRequstDecoder* decoder, std::uint32_t key, const Bytes& setup) {
  const char* name = decoder ? decoder->GetRequestTableName(key, setup.data()) : nullptr;
  return name ? name : "";
}

inline ComPtr<IExternalRequstDecoder> RequestDecoder(pelmor::sdk::IUsbExternalClassDecoder* decoder,
                                                     std::uint32_t key) {
  ComPtr<IExternalRequstDecoder> r;
  if (!decoder->CreateRequestDecoder(key, 0, &r)) r.Reset();
  return r;
}

// The class decoder the device model finds for every interface of class `classCode` while a test
// device is built.
inline pelmor::sdk::IUsbExternalClassDecoder*& InstalledDecoder() {
  static pelmor::sdk::IUsbExternalClassDecoder* decoder = nullptr;
  return decoder;
}
inline pelmor::sdk::ClassTriple& InstalledCodes() {
  static pelmor::sdk::ClassTriple codes{};
  return codes;
}

// A device enumerated and configured with `config` (a configuration descriptor set) while
// `decoder` serves interfaces of `codes`; null when it could not be built.
inline ComPtr<UsbDB::IUsbDevice> ConfiguredDevice(pelmor::sdk::IUsbExternalClassDecoder* decoder,
                                                  pelmor::sdk::ClassTriple codes, const Bytes& config,
                                                  std::int32_t key = 3) {
  InstalledDecoder() = decoder;
  InstalledCodes() = codes;
  UsbDB::SetExternalClassDecoderFinder([](const pelmor::sdk::ClassTriple& c, pelmor::sdk::IUsbExternalClassDecoder** out) {
    const pelmor::sdk::ClassTriple& want = InstalledCodes();
    if (!InstalledDecoder() || c.classCode != want.classCode || c.subClass != want.subClass ||
        c.protocol != want.protocol)
      return false;
    *out = ComPtr<pelmor::sdk::IUsbExternalClassDecoder>(InstalledDecoder()).Detach();
    return true;
  });
  ComPtr<UsbDB::IUsbAddressGroup> group;
  ComPtr<UsbDB::IUsbDevice> device;
  if (UsbDB::CreateUsbAddressGroup(key, &group)) {
    ULONG index = 0;
    auto send = [&](const Bytes& setup, const Bytes& data) {
      UsbDB::SetupRecord record;
      record.address = 5;
      std::copy(setup.begin(), setup.end(), record.setup);
      ComPtr<UsbDB::IDevwalkDataByte> bytes = devmodeltest::ByteEnum(data, index + 1);
      return group->OnControlTransfer(index++, record, nullptr, bytes.Get(), -1);
    };
    if (send(scantraffic::GetDescriptor(1, 0, 18), scantraffic::DeviceDescriptor(0x1234, 0x5678)) &&
        send(scantraffic::GetDescriptor(2, 0, 255), config) && send(scantraffic::SetConfiguration(1), {}))
      group->GetDeviceAt(index, &device);
  }
  UsbDB::SetExternalClassDecoderFinder(nullptr);
  InstalledDecoder() = nullptr;
  return device;
}

// A configuration descriptor set of the parts, its total length filled in.
inline Bytes Configuration(std::initializer_list<Bytes> parts) {
  Bytes all = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  all[2] = static_cast<std::uint8_t>(all.size());
  all[3] = static_cast<std::uint8_t>(all.size() >> 8);
  return all;
}

// The one-line text and the detail tree's lines the device decodes a control request into (both
// empty when it does not decode).
struct Decoded {
  std::string text;
  std::vector<std::string> tree;
};
inline Decoded DecodedRequest(UsbDB::IUsbDevice* device, const Bytes& setup, const Bytes& data) {
  Decoded d;
  pelmor::Bstr text;
  ComPtr<UsbDB::IUsbSetupContentsTree> tree;
  if (!device || device->DecodeRequest(devmodeltest::Transfer(setup, data).Get(), nullptr, &text, &tree) != S_OK)
    return d;
  d.text = text.Utf8();
  d.tree = devmodeltest::Lines(tree.Get());
  return d;
}

// The names a shared object defines in its dynamic symbol table (functions and objects others
// can bind to); empty when the file is not a 64-bit ELF object.
inline std::vector<std::string> ExportedSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  Elf64_Ehdr header;
  if (file.size() < sizeof header) return names;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return names;
  auto section = [&](std::size_t i, Elf64_Shdr* out) {
    const std::size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
    if (i >= header.e_shnum || at + sizeof(Elf64_Shdr) > file.size()) return false;
    std::memcpy(out, file.data() + at, sizeof *out);
    return true;
  };
  Elf64_Shdr symbols, strings;
  for (std::size_t i = 0; section(i, &symbols); ++i) {
    if (symbols.sh_type != SHT_DYNSYM || !section(symbols.sh_link, &strings)) continue;
    for (std::size_t at = symbols.sh_offset; at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size &&
                                             at + sizeof(Elf64_Sym) <= file.size();
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + at, sizeof sym);
      const int binding = ELF64_ST_BIND(sym.st_info), type = ELF64_ST_TYPE(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      if (type != STT_FUNC && type != STT_OBJECT && type != STT_GNU_IFUNC) continue;
      const std::size_t name = strings.sh_offset + sym.st_name;
      if (name < file.size()) names.emplace_back(file.c_str() + name);
    }
  }
  return names;
}

// A class-decoder plug-in of the program folder, opened for one test and its entry.
class PluginLibrary {
 public:
  using Entry = HRESULT (*)(REFCLSID, REFIID, void**);
  explicit PluginLibrary(const std::string& name)
      : path_(std::string(PELMOR_BIN_DIR) + "/" + name), handle_(::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_) entry_ = reinterpret_cast<Entry>(::dlsym(handle_, "DllGetClassObject"));
  }
  ~PluginLibrary() {
    if (handle_) ::dlclose(handle_);
  }
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;
  const std::string& Path() const { return path_; }
  Entry entry() const { return entry_; }
  // The family's manager; null when the library does not answer.
  ComPtr<pelmor::sdk::IUsbExternalClassDecoderManager> Manager() const {
    ComPtr<pelmor::sdk::IUsbExternalClassDecoderManager> m;
    if (!entry_ || entry_(pelmor::sdk::CLSID_ClassDecoderFamily, pelmor::sdk::IID_ClassDecoderFamily, m.PutVoid()) != S_OK)
      m.Reset();
    return m;
  }

 private:
  std::string path_;
  void* handle_;
  Entry entry_ = nullptr;
};

// The class triples of the manager's decoders 0, 1, 2, ... until GetDecoder answers false.
inline std::vector<std::array<int, 3>> DecoderCodes(pelmor::sdk::IUsbExternalClassDecoderManager* manager) {
  std::vector<std::array<int, 3>> codes;
  ComPtr<pelmor::sdk::IUsbExternalClassDecoder> d;
  for (std::uint32_t i = 0; i < 8 && manager->GetDecoder(i, &d); ++i) {
    pelmor::sdk::ClassTriple c{};
    d->GetClassCode(&c);
    codes.push_back({c.classCode, c.subClass, c.protocol});
  }
  return codes;
}

}  // namespace classdectest
