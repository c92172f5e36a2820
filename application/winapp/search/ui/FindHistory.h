// The history of data patterns searched for, newest first, at most 20, kept in "finddata.his"
// of the per-user data folder. The file is a sequence of records (all integers 32-bit
// little-endian): form index (0 to 3; -1 ends the file), byte count n (0 to 64), n values,
// n masks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "application/winapp/search/ui/DataConverters.h"

namespace search::ui {

inline constexpr std::size_t kMaxHistoryEntries = 20;

struct FindHistoryEntry {
  std::int32_t form = kFormHex;
  DataPatternRecord record;
};

// Form, length and the used values and masks equal.
bool SameEntry(const FindHistoryEntry& a, const FindHistoryEntry& b);

// Puts the entry at the front, dropping equal ones and the oldest beyond 20.
void AddToHistory(std::vector<FindHistoryEntry>* history, const FindHistoryEntry& entry);

// Reads the records before the first fault (a missing file, a cut record, a form outside 0 to 3,
// a byte count above 64, a missing terminator): those already read are kept.
std::vector<FindHistoryEntry> LoadFindHistory(const std::filesystem::path& file);
std::vector<FindHistoryEntry> ParseFindHistory(const BYTE* data, std::size_t size);
// Writes a new private file that replaces the old one once complete
// (pelmor::win::ReplacingFile); on a failure the old file stays whole and false comes back.
bool SaveFindHistory(const std::filesystem::path& file, const std::vector<FindHistoryEntry>& history);
std::vector<BYTE> SerializeFindHistory(const std::vector<FindHistoryEntry>& history);

// The combo line of an entry: the form's text (a format with one string argument) around the
// formatted bytes joined by "/" (no separator for characters). False for an unknown form.
bool FormatHistoryBytes(const FindHistoryEntry& entry, std::string* out);

}  // namespace search::ui
