#include "application/winapp/logview/LogViewJumps.h"

#include <algorithm>
#include <atomic>

#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "platform/ui/resources.h"

namespace {
constexpr ULONG kItemKindEvent = 2;

bool IsTriggerCode(std::uint16_t code) { return code == kEventCodeTrigger || code == kEventCodeExternalTrigger; }

bool HasCode(EventSource& source, std::uint32_t event, std::uint16_t wanted) {
  std::uint16_t code = 0;
  return source.EventCode(event, &code) && code == wanted;
}
}  // namespace

// ---- the database as an event source -----------------------------------------------------

std::uint32_t DatabaseEventSource::EventCount() {
  ULONG n = 0;
  return db_ && SUCCEEDED(db_->GetEventCount(&n)) ? n : 0;
}

bool DatabaseEventSource::EventCode(std::uint32_t event, std::uint16_t* code) {
  ComPtr<UsbDB::IUsbEvent> e;
  WORD c = 0;
  if (!db_ || FAILED(db_->GetEvent(event, &e)) || !e || FAILED(e->GetCode(&c))) return false;
  *code = c;
  return true;
}

std::uint32_t DatabaseEventSource::ItemCount() {
  ULONG n = 0;
  return db_ && SUCCEEDED(db_->GetItemCount(&n)) ? n : 0;
}

bool DatabaseEventSource::ItemEvent(std::uint32_t item, std::int64_t* event) {
  ComPtr<UsbDB::IUsbItem> it;
  ULONG kind = 0;
  if (!db_ || FAILED(db_->GetItem(item, &it)) || !it || FAILED(it->GetKind(&kind))) return false;
  *event = -1;
  ULONG index = 0;
  if (kind == kItemKindEvent && SUCCEEDED(it->GetEventIndex(&index))) *event = index;
  return true;
}

// ---- events to items ------------------------------------------------------------------------

std::int64_t EventItemCache::ItemOf(std::uint32_t e) {
  auto at = std::lower_bound(pairs_.begin(), pairs_.end(), e,
                             [](const std::pair<std::uint32_t, std::int64_t>& p, std::uint32_t v) { return p.first < v; });
  if (at != pairs_.end() && at->first == e) return at->second;
  if (e >= source_.EventCount()) return -1;
  const std::uint32_t items = source_.ItemCount();
  std::uint32_t lowEvent = 0, lowItem = 0;
  if (at != pairs_.begin()) {
    lowEvent = std::prev(at)->first;
    if (std::prev(at)->second >= 0) lowItem = static_cast<std::uint32_t>(std::prev(at)->second);
  }
  std::uint32_t highEvent = source_.EventCount(), highItem = items;
  if (at != pairs_.end()) {
    highEvent = at->first;
    if (at->second >= 0) highItem = static_cast<std::uint32_t>(at->second);
  }
  std::int64_t found = -1;
  // Events lie in item order, so each walk stops once it has passed the event.
  if (e - lowEvent < highEvent - e) {
    for (std::uint32_t i = lowItem; i < items; ++i) {
      std::int64_t ev = -1;
      if (!source_.ItemEvent(i, &ev)) break;
      if (ev == e) {
        found = i;
        break;
      }
      if (ev > static_cast<std::int64_t>(e)) break;
    }
  } else {
    for (std::uint32_t i = std::min(highItem, items); i-- > 0;) {
      std::int64_t ev = -1;
      if (!source_.ItemEvent(i, &ev)) break;
      if (ev == e) {
        found = i;
        break;
      }
      if (ev >= 0 && ev < static_cast<std::int64_t>(e)) break;
    }
  }
  pairs_.insert(at, {e, found});
  return found;
}

// ---- VBUS events ----------------------------------------------------------------------------

std::int64_t FindVbusEventAround(EventSource& source, std::uint32_t e, bool next) {
  const std::uint32_t count = source.EventCount();
  if (next) {
    for (std::uint32_t i = e + 1; i < count; ++i)
      if (HasCode(source, i, kEventCodeVbus)) return i;
    if (e != 0)
      for (std::uint32_t i = 0; i < e && i < count; ++i)
        if (HasCode(source, i, kEventCodeVbus)) return i;
    return -1;
  }
  if (e != 0)
    for (std::uint32_t i = std::min(e, count); i-- > 0;)
      if (HasCode(source, i, kEventCodeVbus)) return i;
  if (count != 0)
    for (std::uint32_t i = count; i-- > e;)
      if (HasCode(source, i, kEventCodeVbus)) return i;
  return -1;
}

std::int64_t FindVbusEventNearItem(EventSource& source, EventItemCache& cache, std::uint32_t t, bool next) {
  const std::uint32_t count = source.EventCount();
  if (count == 0) return -1;
  std::uint32_t lo = 0, hi = count - 1;
  const std::int64_t target = t;
  while (lo + 1 < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (target < cache.ItemOf(mid)) hi = mid;
    else lo = mid;
  }
  std::uint32_t start;
  if (cache.ItemOf(lo) < target) {
    if (target < cache.ItemOf(hi)) start = next ? hi : lo;
    else start = next ? 0 : hi;  // the row lies after the events
  } else {
    start = next ? 0 : count - 1;  // the row lies before the events
  }
  if (HasCode(source, start, kEventCodeVbus)) return start;
  return FindVbusEventAround(source, start, next);
}

// ---- trigger events -------------------------------------------------------------------------

bool FindNextTrigger(EventSource& source, EventItemCache& cache, std::int64_t lastShownItem, TriggerJump* out) {
  const std::uint32_t count = source.EventCount();
  std::uint32_t start = 0;
  if (lastShownItem >= 0 && lastShownItem < 0xFFFFFFFFll) {
    std::int64_t ev = -1;
    if (source.ItemEvent(static_cast<std::uint32_t>(lastShownItem + 1), &ev) && ev >= 0)
      start = static_cast<std::uint32_t>(std::min<std::int64_t>(ev + 1, count));
  }
  auto search = [&](std::uint32_t from, std::uint32_t to) -> std::int64_t {
    for (std::uint32_t i = from; i < to; ++i) {
      std::uint16_t code = 0;
      if (source.EventCode(i, &code) && IsTriggerCode(code)) return i;
    }
    return -1;
  };
  std::int64_t found = search(start, count);
  if (found < 0 && start != 0) found = search(0, start);
  if (found < 0) return false;
  const std::int64_t item = cache.ItemOf(static_cast<std::uint32_t>(found));
  if (item < 0) return false;
  out->event = static_cast<std::uint32_t>(found);
  out->item = static_cast<std::uint32_t>(item);
  out->shownItem = item > 0 ? static_cast<std::uint32_t>(item - 1) : 0;
  return true;
}

// ---- trigger comments -----------------------------------------------------------------------

namespace {
constexpr UINT kIdsPacketTrigger = 62868;
constexpr UINT kIdsDataTrigger = 62869;
constexpr UINT kIdsBitStuffError = 62870;
constexpr UINT kIdsCrcError = 62871;
constexpr UINT kIdsPidError = 62872;
constexpr UINT kIdsExternalTrigger = 62873;
constexpr UINT kIdsBusReset = 62892;
constexpr UINT kIdsSuspend = 62893;
constexpr UINT kIdsDisconnect = 62894;
constexpr UINT kIdsVbusTrigger = 278;

void AddLine(std::string& text, const std::string& line) {
  if (line.empty()) return;
  if (!text.empty()) text += '\n';
  text += line;
}
}  // namespace

std::string FormatTriggerComment(const TriggerSettingRecord* record, std::uint32_t condition) {
  if (!record || condition >= TriggerSettingRecord::kSlotCount) return {};
  const TriggerConditionSlot& s = record->slots[condition];
  if (s.inUse == 0) return {};
  using pelmor::ui::FormatText;
  using pelmor::ui::LoadResourceString;
  std::string text;
  if (s.UsePacketTrigger) {
    AddLine(text, LoadResourceString(kIdsPacketTrigger));
    std::string line;
    if (s.SpecifyAddr) line += FormatText(" / ADDR = %u", unsigned{s.SpecificAddr});
    if (s.SpecifyEndp) line += FormatText(" / ENDP = %u", unsigned{s.SpecificEndp});
    static const char* const kTokens[] = {nullptr, "SETUP", "IN", "OUT", "PING"};
    static const char* const kHandshakes[] = {nullptr, "ACK", "NAK", "STALL", "NYET"};
    if (s.TokenType >= 1 && s.TokenType <= 4) line += std::string(" / ") + kTokens[s.TokenType];
    if (s.HsType >= 1 && s.HsType <= 4) line += std::string(" / ") + kHandshakes[s.HsType];
    AddLine(text, line);
    if (s.UseDataTrigger) AddLine(text, LoadResourceString(kIdsDataTrigger));
  }
  if (s.UseErrorTrigger) {
    if (s.BitStuffingError) AddLine(text, LoadResourceString(kIdsBitStuffError));
    if (s.CrcError) AddLine(text, LoadResourceString(kIdsCrcError));
    if (s.PidError) AddLine(text, LoadResourceString(kIdsPidError));
  }
  if (s.UseBusStateTrigger) {
    if (s.BusReset) AddLine(text, LoadResourceString(kIdsBusReset));
    if (s.Suspend) AddLine(text, LoadResourceString(kIdsSuspend));
    if (s.Disconnect) AddLine(text, LoadResourceString(kIdsDisconnect));
  }
  if (s.UseExternalTrigger) AddLine(text, LoadResourceString(kIdsExternalTrigger));
  if (s.UseVBusTrigger) AddLine(text, LoadResourceString(kIdsVbusTrigger));
  return text;
}

TriggerCommentFormatter::TriggerCommentFormatter(ITriggerSetting* setting, std::uint32_t condition)
    : setting_(setting), condition_(condition) {
  if (setting_) setting_->AddRef();
}

TriggerCommentFormatter::~TriggerCommentFormatter() {
  if (setting_) setting_->Release();
}

bool TriggerCommentFormatter::Create(ITriggerSetting* setting, std::uint32_t condition, IStringEx** out) {
  if (!out) return false;
  if (!setting) {
    GetNullString(out);
    return false;
  }
  *out = new TriggerCommentFormatter(setting, condition);
  return true;
}

HRESULT TriggerCommentFormatter::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown) {
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// Used on the UI thread only.
ULONG TriggerCommentFormatter::AddRef() { return ++refs_; }

ULONG TriggerCommentFormatter::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

const char* TriggerCommentFormatter::GetString() {
  text_ = FormatTriggerComment(setting_ ? setting_->GetRecord() : nullptr, condition_);
  return text_.c_str();
}
