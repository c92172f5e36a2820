#include "application/winapp/descparse/DescMessages.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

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

void PrintSourceExcerpt(MessageCallback cb, int32_t p, int32_t q) {
  SourceLine line;
  if (!FindSourceLine(p, &line)) return;
  char prefix[64];
  snprintf(prefix, sizeof prefix, "(%6d) : ", line.lineNumber + 1);
  const std::string head = line.fileName + prefix;
  const std::string lineText = GetSourceLineText(line.lineStart, line.lineEnd);
  Deliver(cb, "\n" + head + lineText + "\n");

  const std::string shown = head + lineText;
  const size_t indent = head.size() + static_cast<size_t>(p - line.lineStart);
  std::string carets;
  carets.reserve(indent + 16);
  for (size_t i = 0; i < indent; ++i) carets.push_back(i < shown.size() && shown[i] == '\t' ? '\t' : ' ');
  // One caret per byte of the span, not beyond the end of the shown line (at least one).
  const int32_t visibleEnd = line.lineStart + static_cast<int32_t>(lineText.size());
  int32_t last = std::min(q, visibleEnd);
  if (last <= p) last = p + 1;
  carets.append(static_cast<size_t>(last - p), '^');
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
