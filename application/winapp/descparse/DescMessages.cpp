#include "application/winapp/descparse/DescMessages.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string_view>
#include <utility>

#include "application/winapp/descparse/NetlistParser.h"
#include "platform/win/sync.h"

namespace DescParse {

namespace {

// A formatted message text is cut to this many bytes.
constexpr size_t kMaxMessageText = 32767;

struct MessageQueue {
  pelmor::win::CriticalSection lock;
  std::vector<DescriptionMessage> queue;
  int budget = kMessageBudget;
  MessageCallback callback = nullptr;
  // Delivery re-reads the source and builds its line index: one flush at a time.
  std::mutex flushLock;
};

MessageQueue& Queue() {
  static MessageQueue q;
  return q;
}

std::vector<std::pair<int32_t, int32_t>>& PositionStack() {
  static std::vector<std::pair<int32_t, int32_t>> stack;
  return stack;
}

const char* const kStandardTexts[] = {
    "Generic or other error",
    "Literal must be closed by two double-quotation within a line",
    "Char constant is not closed with single-quotation",
    "Escape sequence continues to next line",
    "Duplicate macro",
    "Invalid escape sequence(hexadecimal)",
    "Unexpected closing block",
    "Block not closed",
    "Invalid operator",
    "Table description error",
    "Table-line description error",
};

void QueueFormatted(int code, int32_t start, int32_t end, const char* format, va_list args) {
  MessageQueue& q = Queue();
  pelmor::win::CriticalSectionLock guard(q.lock);
  if (q.budget <= 0) return;
  --q.budget;
  DescriptionMessage m;
  m.code = code;
  if (end < start) std::swap(start, end);
  m.start = start;
  m.end = end;
  if (format) {
    char buffer[kMaxMessageText + 1];
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    if (n >= 0) {
      m.text.assign(buffer, std::min(static_cast<size_t>(n), kMaxMessageText));
      m.text.push_back('\n');
      m.hasText = true;
    }
  }
  q.queue.push_back(std::move(m));
}

void Deliver(MessageCallback cb, const std::string& text) { cb(text.data(), static_cast<int>(text.size())); }

// Screen columns of a character in the fixed-pitch font of the message window: CJK and other
// East Asian wide characters take two, combining marks and zero-width characters none.
int ColumnsOf(uint32_t c) {
  struct Range {
    uint32_t first, last;
  };
  static constexpr Range kNone[] = {{0x0300, 0x036F}, {0x200B, 0x200F}, {0x3099, 0x309A}, {0xFE00, 0xFE0F},
                                    {0xFEFF, 0xFEFF}};
  static constexpr Range kWide[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
                                    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
                                    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
                                    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
                                    {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF},
                                    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
  const auto in = [c](const auto& ranges) {
    return std::any_of(std::begin(ranges), std::end(ranges), [c](const Range& r) { return c >= r.first && c <= r.last; });
  };
  if (in(kNone)) return 0;
  return in(kWide) ? 2 : 1;
}

// The character at text[i]: its byte length and its screen columns. A byte that does not start a
// whole UTF-8 character is taken alone, one column wide.
std::pair<size_t, int> CharacterAt(const std::string& text, size_t i) {
  const auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 1;
  uint32_t c = lead;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
  }
  if (length == 1 || i + length > text.size()) return {1, 1};
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {1, 1};
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  return {length, ColumnsOf(c)};
}

void PrintSourceExcerpt(MessageCallback cb, int32_t p, int32_t q) {
  SourceLine line;
  if (!FindSourceLine(p, &line)) return;
  char prefix[64];
  snprintf(prefix, sizeof prefix, "(%6d) : ", line.lineNumber + 1);
  const std::string head = line.fileName + prefix;
  const std::string lineText = GetSourceLineText(line.lineStart, line.lineEnd);
  Deliver(cb, "\n" + head + lineText + "\n");

  // The carets stand in the screen columns of the span: the indentation takes the columns of the
  // prefix and of the line up to p (a tab under a tab, an ideographic space under a wide character:
  // the window draws both with the same fallback font, whose wide glyphs need not be exactly two
  // cells of the fixed-pitch font), and every character of the span gets as many carets as it is
  // wide, not beyond the end of the shown line (at least one).
  static constexpr std::string_view kWideBlank = "\xE3\x80\x80";  // U+3000
  const std::string shown = head + lineText;
  const size_t from = head.size() + static_cast<size_t>(p - line.lineStart);
  const size_t to = head.size() + static_cast<size_t>(std::max(p, q) - line.lineStart);
  std::string carets;
  carets.reserve(from + 16);
  size_t i = 0;
  while (i < from) {
    if (i >= shown.size()) {  // a span past the cut of the line: one blank per byte
      carets.append(from - i, ' ');
      break;
    }
    const auto [length, columns] = CharacterAt(shown, i);
    if (shown[i] == '\t')
      carets.push_back('\t');
    else if (columns == 2)
      carets.append(kWideBlank);
    else
      carets.append(static_cast<size_t>(columns), ' ');
    i += length;
  }
  size_t count = 0;
  for (i = std::max(i, from); i < to && i < shown.size();) {
    const auto [length, columns] = CharacterAt(shown, i);
    count += shown[i] == '\t' ? 1 : static_cast<size_t>(columns);
    i += length;
  }
  carets.append(std::max<size_t>(count, 1), '^');
  carets.push_back('\n');
  Deliver(cb, carets);
}

}  // namespace

void QueueDescriptionMessage(int code, int32_t start, int32_t end, const char* format, ...) {
  va_list args;
  va_start(args, format);
  QueueFormatted(code, start, end, format, args);
  va_end(args);
}

void ReportParseError(int code, const char* format, ...) {
  int32_t start = -1, end = -1;
  TopParsePosition(&start, &end);
  va_list args;
  va_start(args, format);
  QueueFormatted(code + kParseErrorBase, start, end, format, args);
  va_end(args);
}

void SetMessageCallback(MessageCallback callback) {
  MessageQueue& q = Queue();
  pelmor::win::CriticalSectionLock guard(q.lock);
  q.callback = callback;
}

void ResetMessageBudget() {
  MessageQueue& q = Queue();
  pelmor::win::CriticalSectionLock guard(q.lock);
  q.budget = kMessageBudget;
}

std::vector<DescriptionMessage> TakeDescriptionMessages() {
  MessageQueue& q = Queue();
  pelmor::win::CriticalSectionLock guard(q.lock);
  std::vector<DescriptionMessage> taken;
  taken.swap(q.queue);
  return taken;
}

const char* StandardMessageText(int code) {
  if (code < 0 || code > 10) return nullptr;
  return kStandardTexts[code];
}

namespace {
std::atomic<MessageObserver> g_observer{nullptr};
}

void SetMessageObserver(MessageObserver observer) { g_observer = observer; }

void FlushDescriptionMessages() {
  MessageQueue& q = Queue();
  std::lock_guard flushGuard(q.flushLock);
  std::vector<DescriptionMessage> taken;
  MessageCallback cb;
  {
    pelmor::win::CriticalSectionLock guard(q.lock);
    taken.swap(q.queue);
    cb = q.callback;
  }
  if (MessageObserver observer = g_observer.load())
    for (const DescriptionMessage& m : taken) observer(m);
  if (!cb || taken.empty()) return;
  // The source text is needed only for the excerpts of messages with a span (a message of the
  // catalogue check comes before any file was read).
  bool haveSource = false;
  if (std::any_of(taken.begin(), taken.end(), [](const DescriptionMessage& m) { return m.start != -1; })) {
    haveSource = IsSourceLoaded() || ReloadSourceText();
    if (!haveSource) return;
    BuildLineIndex();
  }
  for (const DescriptionMessage& m : taken) {
    if (const char* standard = StandardMessageText(m.code)) cb(standard, -1);
    if (m.hasText) cb(m.text.c_str(), -1);
    if (m.start != -1 && haveSource) PrintSourceExcerpt(cb, m.start, m.end == -1 ? m.start + 1 : m.end);
  }
}

void PushParsePosition(int32_t start, int32_t end) { PositionStack().emplace_back(start, end); }

void PopParsePosition() {
  auto& s = PositionStack();
  if (!s.empty()) s.pop_back();
}

bool TopParsePosition(int32_t* start, int32_t* end) {
  const auto& s = PositionStack();
  if (s.empty()) return false;
  *start = s.back().first;
  *end = s.back().second;
  return true;
}

size_t ParsePositionDepth() { return PositionStack().size(); }

}  // namespace DescParse
