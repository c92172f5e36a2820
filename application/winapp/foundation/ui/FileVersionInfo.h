// Version strings of a module file, by name, for one language/code-page pair.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/types.h"

struct IFileVersionInfo : IUnknown {
  virtual bool SetLanguage(WORD language, WORD codePage) = 0;
  // The value of `name` for the current pair; an empty text when there is none. Valid while the
  // object lives.
  virtual const char* GetString(const char* name) = 0;

 protected:
  ~IFileVersionInfo() = default;
};

// False when the file has no version block or it cannot be read.
bool CreateFileVersionInfo(const char* path, IFileVersionInfo** out);
// The same over a version block in memory.
bool CreateFileVersionInfoFromBlock(std::span<const std::uint8_t> block, IFileVersionInfo** out);

// The bytes of the ".pelmor_version" section of an ELF file; empty when there is none.
std::vector<std::uint8_t> ReadModuleVersionBlock(const char* path);

// The version text of the host executable: "ProductVersion" in edition 1, "FileVersion"
// otherwise, with every ',' replaced by '.'; empty when it has no version block.
std::string GetAppVersionString(int edition = 0);
