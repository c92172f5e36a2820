// Description messages: queued with a code, a span of the merged description text and an
// optional text, delivered in one go to the application's callback with the file name, the
// line number, the source line and a caret line under the span.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DescParse {

// Codes the reader raises itself; every other message is 10000 plus the code given to
// ReportParseError.
inline constexpr int kMessageIncludeFailed = 0xFFFF;
inline constexpr int kMessageCatalogCheckFailed = 0xFFFE;
inline constexpr int kParseErrorBase = 10000;
// Messages one load (and the runs after it) may queue; the rest are dropped silently.
inline constexpr int kMessageBudget = 250;

struct DescriptionMessage {
  int32_t code = 0;
  int32_t start = -1;
  int32_t end = -1;
  bool hasText = false;
  std::string text;  // formatted text followed by one LF
};

// The application's callback: (text, length); length -1 means the text runs to its NUL.
using MessageCallback = void (*)(const char* text, int length);

// Queues one message; format (printf-style, may be null) gives its text.
void QueueDescriptionMessage(int code, int32_t start, int32_t end, const char* format = nullptr, ...)
    __attribute__((format(printf, 4, 5)));

// Queues code + 10000 with the span on top of the position stack (none when it is empty).
void ReportParseError(int code, const char* format = nullptr, ...) __attribute__((format(printf, 2, 3)));

void SetMessageCallback(MessageCallback callback);

// Takes every queued message out and delivers it to the callback (discarded without one).
// Flushes from several threads are serialised.
void FlushDescriptionMessages();

// Sees every message a flush takes out, before it is delivered (tools and tests).
using MessageObserver = void (*)(const DescriptionMessage& message);
void SetMessageObserver(MessageObserver observer);

// Gives the message budget back (each load starts with a full budget).
void ResetMessageBudget();

// Takes the queued messages out without delivering them (tools and tests read them this way).
std::vector<DescriptionMessage> TakeDescriptionMessages();

// The standard text of a reader code 0 to 10, or null.
const char* StandardMessageText(int code);

// The stack of spans of the constructs being read.
void PushParsePosition(int32_t start, int32_t end);
void PopParsePosition();
bool TopParsePosition(int32_t* start, int32_t* end);
size_t ParsePositionDepth();

// Pushes a span for a scope.
class ScopedParsePosition {
 public:
  ScopedParsePosition(int32_t start, int32_t end) { PushParsePosition(start, end); }
  ~ScopedParsePosition() { PopParsePosition(); }
  ScopedParsePosition(const ScopedParsePosition&) = delete;
  ScopedParsePosition& operator=(const ScopedParsePosition&) = delete;
};

}  // namespace DescParse
