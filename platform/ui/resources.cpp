/*
 * Keeps the installed module and the chosen language in atomics, so a lookup reads both without a
 * lock, and builds printf-style texts in two passes.
 */
#include "platform/ui/resources.h"

#include <atomic>
#include <cstdio>

namespace pelmor::ui {
namespace {
std::atomic<const ResourceModule*> g_module{nullptr};
std::atomic<UiLanguage> g_language{UiLanguage::English};
}  // namespace

const ResourceModule* SetResourceModule(const ResourceModule* module) { return g_module.exchange(module); }
const ResourceModule* GetResourceModule() { return g_module.load(); }

void SetUiLanguage(UiLanguage language) { g_language = language; }
UiLanguage GetUiLanguage() { return g_language; }

std::string LoadResourceString(UINT id) {
  const ResourceModule* m = g_module.load();
  if (!m) return {};
  return m->FindString(id, g_language.load()).value_or(std::string());
}

std::string FormatTextV(const char* format, va_list args) {
  if (!format) return {};
  va_list copy;
  va_copy(copy, args);
  // This pass only measures and uses up its argument list, hence the copy; args serves the second
  // pass. For "%d" with 120, n is 3, the buffer gets 4 bytes to hold the closing zero, and is then
  // cut back to 3.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatTextV(format, args);
  va_end(args);
  return s;
}

}  // namespace pelmor::ui
