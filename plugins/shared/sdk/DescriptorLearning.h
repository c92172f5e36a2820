// What an external class decoder is handed while the device model builds an interface: one
// class-specific descriptor, the parser that decodes it with the description's table, and the
// result of that table run, read by variable name. The core implements all three; a decoder
// plug-in only calls them.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "plugins/shared/sdk/UsbData.h"

namespace DescParse {

struct IFramePointer;

// The result of one table run: the values of the top table's variables and its one-line text.
struct IParseResult : IUnknown {
  static constexpr IID iid = MakeGuid("E681690B-B580-49A0-BCC6-8CDDF5DCE0EE");
  // Reads the named variable of the top table (or a system variable) as a number, under the
  // decoding lock; false when the run has no such variable.
  virtual bool GetValue(const char* name, std::uint32_t* out) = 0;
  virtual const char* GetText() = 0;
  virtual std::uint32_t GetConsumedLength() = 0;
  virtual bool GetTableFlag() = 0;
  virtual bool GetRootFrame(IFramePointer** out) = 0;
  virtual bool AttachToParent(IParseResult* child) = 0;

 protected:
  ~IParseResult() = default;
};
using IParseResultEx = IParseResult;

}  // namespace DescParse

// One descriptor cut out of a byte stream.
struct IDescriptorChunk : IUnknown {
  // The descriptor's bytes from its length byte on (counted); false when there are none.
  virtual bool GetBytes(UsbDB::IDevwalkDataByte** out) = 0;
  virtual std::uint8_t GetLength() = 0;
  // 255 when the descriptor ended before its type byte.
  virtual std::uint8_t GetDescriptorType() = 0;

 protected:
  ~IDescriptorChunk() = default;
};

// Decodes one class-specific descriptor with the table the definition names for it.
struct IDescriptorParser : IUnknown {
  // typeBytes stands at the descriptor's type byte; descriptor covers the whole descriptor. True
  // when a descriptor entry of the definition matches the type bytes and its table ran.
  virtual bool Parse(UsbDB::IDevwalkDataByte* typeBytes, UsbDB::IDevwalkDataByte* descriptor,
                     DescParse::IParseResult** out) = 0;

 protected:
  ~IDescriptorParser() = default;
};
