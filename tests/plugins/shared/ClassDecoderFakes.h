// Stand-ins for what the device model hands a class decoder, for the class-decoder tests, the
// fuzz target and the benchmark: a descriptor parser that answers the values it is given (or
// finds no table) and a descriptor over given bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "platform/com/comptr.h"
#include "plugins/shared/sdk/DecoderFamilies.h"
#include "plugins/shared/sdk/DescriptorLearning.h"

namespace classdectest {

using Bytes = std::vector<std::uint8_t>;
using Values = std::map<std::string, std::uint32_t>;

// A table run's variables. Lives on the stack of a test (counts are not kept).
class FakeResult : public DescParse::IParseResult {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  bool GetValue(const char* name, std::uint32_t* out) override {
    const auto it = values.find(name);
    if (it == values.end()) return false;
    *out = it->second;
    return true;
  }
  const char* GetText() override { return ""; }
  std::uint32_t GetConsumedLength() override { return 0; }
  bool GetTableFlag() override { return false; }
  bool GetRootFrame(DescParse::IFramePointer**) override { return false; }
  bool AttachToParent(DescParse::IParseResult*) override { return false; }

  Values values;
};

// Answers the values set before each descriptor; `matches` false stands for a descriptor the
// description has no table for. Records the first byte each enumerator stands at.
class FakeParser : public IDescriptorParser {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  bool Parse(UsbDB::IDevwalkDataByte* typeBytes, UsbDB::IDevwalkDataByte* descriptor,
             DescParse::IParseResult** out) override {
    firstBytes = {First(typeBytes), First(descriptor)};
    if (!matches) return false;
    *out = &result;
    return true;
  }
  static int First(UsbDB::IDevwalkDataByte* bytes) {
    ComPtr<UsbDB::IDevwalkDataByte> clone;
    ComPtr<UsbDB::IUsbDataByte> b;
    if (!bytes || FAILED(bytes->Clone(&clone)) || clone->Next(1, &b, nullptr) != S_OK) return -1;
    return b->GetValue();
  }

  FakeResult result;
  bool matches = true;
  std::pair<int, int> firstBytes{-1, -1};
};

// One descriptor over the bytes. Lives on the stack of its user (counts are not kept).
class FakeDescriptor : public IDescriptorChunk {
 public:
  explicit FakeDescriptor(Bytes bytes) : bytes_(std::move(bytes)) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  bool GetBytes(UsbDB::IDevwalkDataByte** out) override {
    if (bytes_.empty()) return false;
    std::vector<ComPtr<UsbDB::IUsbDataByte>> list(bytes_.size());
    for (std::size_t i = 0; i < bytes_.size(); ++i)
      if (!UsbDB::CreateUsbDataByte(bytes_[i], 0, static_cast<ULONG>(i), &list[i])) return false;
    return UsbDB::CreateDataByteEnumerator(std::span<const ComPtr<UsbDB::IUsbDataByte>>(list), out);
  }
  std::uint8_t GetLength() override { return static_cast<std::uint8_t>(bytes_.size()); }
  std::uint8_t GetDescriptorType() override { return bytes_.size() > 1 ? bytes_[1] : 255; }

 private:
  Bytes bytes_;
};

// Learns one descriptor with the values the fake parser answers for it.
inline bool LearnValues(pelmor::sdk::IUsbExternalClassDecoder* decoder, std::uint32_t key, const Values& values,
                        FakeParser& parser) {
  parser.result.values = values;
  parser.matches = true;
  FakeDescriptor descriptor({4, 0x24, 0, 0});
  return decoder->LearnDescriptor(key, &descriptor, &parser);
}

}  // namespace classdectest
