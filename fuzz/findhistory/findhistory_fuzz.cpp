// Fuzz target of the search history file: the input is the file. Every record read back must be
// a valid entry that formats as a combo line, and writing the entries and reading them again must
// give the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "application/winapp/search/ui/FindHistory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace search::ui;
  const std::vector<FindHistoryEntry> entries = ParseFindHistory(data, size);
  for (const FindHistoryEntry& e : entries) {
    if (e.form < 0 || e.form > 3 || e.record.length > kMaxPatternBytes) std::abort();
    std::string line;
    if (!FormatHistoryBytes(e, &line)) std::abort();
  }
  const std::vector<std::uint8_t> again = SerializeFindHistory(entries);
  const std::vector<FindHistoryEntry> back = ParseFindHistory(again.data(), again.size());
  if (back.size() != entries.size()) std::abort();
  for (std::size_t i = 0; i < back.size(); ++i)
    if (!SameEntry(back[i], entries[i])) std::abort();
  return 0;
}
