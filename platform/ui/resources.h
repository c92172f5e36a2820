// The resource module: texts of the string table and images, asked for by number.
// The host program supplies the module; the core and its tests install it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/types.h"

namespace pelmor::ui {

enum class UiLanguage { English, Japanese };

class ResourceModule {
 public:
  virtual ~ResourceModule() = default;
  // The text of string `id` in `language`; nullopt when the table has no such entry.
  virtual std::optional<std::string> FindString(UINT id, UiLanguage language) const = 0;
  // The bytes of image `id` (PNG); empty when there is none.
  virtual std::vector<std::uint8_t> FindImage(UINT id) const = 0;
};

// Installs the module (not owned; it must outlive its use) and returns the previous one.
const ResourceModule* SetResourceModule(const ResourceModule* module);
const ResourceModule* GetResourceModule();

void SetUiLanguage(UiLanguage language);
UiLanguage GetUiLanguage();

// The text of string `id` in the user-interface language; empty when there is none.
std::string LoadResourceString(UINT id);

// printf-style formatting into a text of any length.
std::string FormatTextV(const char* format, va_list args);
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pelmor::ui
