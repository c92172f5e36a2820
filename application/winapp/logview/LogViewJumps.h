// Jumps of the log view to bus events apart from any window: the next trigger event and the
// next or previous VBUS event, found over the packet database's event list, with a cache from
// events to the database items that show them; and the text that explains the trigger
// condition that fired.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/settings/TriggerSetting.h"

namespace UsbDB {
struct IUsbDataBase;
}

inline constexpr std::uint16_t kEventCodeVbus = 201;
inline constexpr std::uint16_t kEventCodeTrigger = 216;
inline constexpr std::uint16_t kEventCodeExternalTrigger = 217;

// What the jumps read of a packet database.
class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual std::uint32_t EventCount() = 0;
  // The event's code; false when it cannot be read.
  virtual bool EventCode(std::uint32_t event, std::uint16_t* code) = 0;
  virtual std::uint32_t ItemCount() = 0;
  // Whether the item could be read; when it is a bus-event item, its event in *event (else -1).
  virtual bool ItemEvent(std::uint32_t item, std::int64_t* event) = 0;
};

// An event source over a packet database.
class DatabaseEventSource final : public EventSource {
 public:
  explicit DatabaseEventSource(UsbDB::IUsbDataBase* database) : db_(database) {}
  std::uint32_t EventCount() override;
  bool EventCode(std::uint32_t event, std::uint16_t* code) override;
  std::uint32_t ItemCount() override;
  bool ItemEvent(std::uint32_t item, std::int64_t* event) override;

 private:
  UsbDB::IUsbDataBase* db_;
};

// The items of events, looked up between the nearest events already known, from the nearer one.
// One cache lives for one jump command.
class EventItemCache {
 public:
  explicit EventItemCache(EventSource& source) : source_(source) {}
  // The item of event e, or -1 when no item shows it.
  std::int64_t ItemOf(std::uint32_t event);
  std::size_t Size() const { return pairs_.size(); }

 private:
  EventSource& source_;
  std::vector<std::pair<std::uint32_t, std::int64_t>> pairs_;  // ascending by event
};

// The next (or previous) VBUS event around event e, wrapping; -1 when there is none.
std::int64_t FindVbusEventAround(EventSource& source, std::uint32_t event, bool next);
// The VBUS event to jump to from a row whose item is t and that is no event itself: the event
// nearest to t by a binary search over the events' items, then around it; -1 when none.
std::int64_t FindVbusEventNearItem(EventSource& source, EventItemCache& cache, std::uint32_t item, bool next);

// The next trigger event after the trigger whose shown item was `lastShownItem` (-1: from the
// start), wrapping once. On success the event, its item and the item to show (the one before
// the event's item, or item 0).
struct TriggerJump {
  std::uint32_t event = 0;
  std::uint32_t item = 0;
  std::uint32_t shownItem = 0;
};
bool FindNextTrigger(EventSource& source, EventItemCache& cache, std::int64_t lastShownItem, TriggerJump* out);

// The explanation of trigger condition `condition` of a trigger record: empty for a condition
// not in use or out of range; lines separated by '\n'.
std::string FormatTriggerComment(const TriggerSettingRecord* record, std::uint32_t condition);

// The same as a text object over the document's trigger setting, built again at every read.
class TriggerCommentFormatter final : public IStringEx {
 public:
  static bool Create(ITriggerSetting* setting, std::uint32_t condition, IStringEx** out);
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  const char* GetString() override;

 private:
  TriggerCommentFormatter(ITriggerSetting* setting, std::uint32_t condition);
  ~TriggerCommentFormatter();
  ITriggerSetting* setting_;
  std::uint32_t condition_;
  std::string text_;
  ULONG refs_ = 1;
};
