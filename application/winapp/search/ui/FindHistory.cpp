#include "application/winapp/search/ui/FindHistory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/win/replacing_file.h"

namespace search::ui {
namespace {

void PutInt(std::vector<BYTE>* out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<BYTE>(u >> (8 * i)));
}

bool GetInt(const BYTE* data, std::size_t size, std::size_t* pos, std::uint32_t* v) {
  if (size - *pos < 4) return false;
  *v = 0;
  for (int i = 0; i < 4; ++i) *v |= static_cast<std::uint32_t>(data[*pos + i]) << (8 * i);
  *pos += 4;
  return true;
}

}  // namespace

bool SameEntry(const FindHistoryEntry& a, const FindHistoryEntry& b) {
  if (a.form != b.form || a.record.length != b.record.length) return false;
  const std::uint32_t n = std::min(a.record.length, kMaxPatternBytes);
  return std::memcmp(a.record.values, b.record.values, n) == 0 && std::memcmp(a.record.masks, b.record.masks, n) == 0;
}

void AddToHistory(std::vector<FindHistoryEntry>* history, const FindHistoryEntry& entry) {
  std::erase_if(*history, [&](const FindHistoryEntry& e) { return SameEntry(e, entry); });
  history->insert(history->begin(), entry);
  if (history->size() > kMaxHistoryEntries) history->resize(kMaxHistoryEntries);
}

std::vector<FindHistoryEntry> ParseFindHistory(const BYTE* data, std::size_t size) {
  std::vector<FindHistoryEntry> out;
  std::size_t pos = 0;
  for (;;) {
    std::uint32_t form = 0, n = 0;
    if (!GetInt(data, size, &pos, &form) || form == 0xFFFFFFFFu) break;
    if (form > 3 || !GetInt(data, size, &pos, &n) || n > kMaxPatternBytes || size - pos < 2 * n) break;
    FindHistoryEntry e;
    e.form = static_cast<std::int32_t>(form);
    e.record.length = n;
    std::memcpy(e.record.values, data + pos, n);
    std::memcpy(e.record.masks, data + pos + n, n);
    pos += 2 * n;
    out.push_back(e);
  }
  return out;
}

std::vector<FindHistoryEntry> LoadFindHistory(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  // At most 20 full records and a terminator are meaningful; more is never read.
  constexpr std::size_t kLimit = 1 << 20;
  std::vector<BYTE> bytes;
  char buf[4096];
  while (in && bytes.size() < kLimit) {
    in.read(buf, sizeof buf);
    bytes.insert(bytes.end(), buf, buf + in.gcount());
  }
  return ParseFindHistory(bytes.data(), bytes.size());
}

std::vector<BYTE> SerializeFindHistory(const std::vector<FindHistoryEntry>& history) {
  std::vector<BYTE> out;
  for (const FindHistoryEntry& e : history) {
    const std::uint32_t n = std::min(e.record.length, kMaxPatternBytes);
    PutInt(&out, e.form);
    PutInt(&out, static_cast<std::int32_t>(n));
    out.insert(out.end(), e.record.values, e.record.values + n);
    out.insert(out.end(), e.record.masks, e.record.masks + n);
  }
  PutInt(&out, -1);
  return out;
}

bool SaveFindHistory(const std::filesystem::path& file, const std::vector<FindHistoryEntry>& history) {
  const std::vector<BYTE> bytes = SerializeFindHistory(history);
  return pelmor::win::WriteFileReplacing(file.string(),
                                         std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                         "his", 0600) == 0;
}

bool FormatHistoryBytes(const FindHistoryEntry& entry, std::string* out) {
  const ITriggerDataConverter* cvt = GetDataConverter(entry.form);
  if (!cvt) return false;
  out->clear();
  const std::uint32_t n = std::min(entry.record.length, kMaxPatternBytes);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string one;
    if (!cvt->Format(entry.record.values[i], entry.record.masks[i], &one)) return false;
    if (i && entry.form != kFormText) out->push_back('/');
    *out += one;
  }
  return true;
}

}  // namespace search::ui
