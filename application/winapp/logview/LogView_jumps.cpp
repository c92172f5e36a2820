// Jumps to trigger events and VBUS events, and the trigger comment in the status bar.
#include <wx/utils.h>

#include <algorithm>

#include "application/winapp/logview/LogViewJumps.h"
#include "application/winapp/logview/LogViewParts.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"

bool CPelmorView::MakeTriggerComment(std::uint32_t condition, IStringEx** out) {
  CPelmorDoc* doc = Doc();
  return TriggerCommentFormatter::Create(doc ? doc->Core().CaptureTrigger() : nullptr, condition, out);
}

void CPelmorView::OnNextTrigger() {
  if (disabled_ || !database_) return;
  wxBusyCursor wait;
  DatabaseEventSource events(database_.Get());
  EventItemCache cache(events);
  TriggerJump jump;
  if (!FindNextTrigger(events, cache, lastTrigger_, &jump)) {
    lastTrigger_ = -1;
    wxBell();
    return;
  }
  std::uint32_t row = 0;
  if (!ItemToRow(jump.shownItem, &row)) return;
  pager_.SetFocusRow(row);
  pager_.EnsureItemVisible(row, 0, kWhenceMiddle);
  lastTrigger_ = jump.shownItem;
  // The condition that fired explains the trigger in the status bar.
  ComPtr<UsbDB::IUsbEvent> event;
  WORD code = 0;
  std::uint16_t condition = 0;
  if (FAILED(database_->GetEvent(jump.event, &event)) || !event || FAILED(event->GetCode(&code)) ||
      FAILED(event->GetValue(code, &condition, sizeof condition)))
    return;
  ComPtr<IStringEx> comment;
  if (!MakeTriggerComment(condition, &comment) || !comment) return;
  std::string text = comment->GetString() ? comment->GetString() : "";
  std::replace(text.begin(), text.end(), '\n', ' ');
  if (!text.empty()) SetJumpStatus(text);
}

bool CPelmorView::JumpToVbusEvent(bool next) {
  if (disabled_ || !database_) return false;
  wxBusyCursor wait;
  DatabaseEventSource events(database_.Get());
  EventItemCache cache(events);
  std::int64_t found = -1;
  if (events.EventCount() != 0) {
    const std::int64_t focus = pager_.Focus();
    UsbDB::ViewRowRecord r{};
    std::int64_t cursorEvent = -1;
    if (focus >= 0 && ReadRow(static_cast<std::uint32_t>(focus), &r) && !events.ItemEvent(r.itemNumber, &cursorEvent))
      cursorEvent = -1;
    if (focus >= 0 && cursorEvent >= 0) {
      found = FindVbusEventAround(events, static_cast<std::uint32_t>(cursorEvent), next);
    } else if (focus >= 0) {
      if (ReadRow(static_cast<std::uint32_t>(focus), &r)) found = FindVbusEventNearItem(events, cache, r.itemNumber, next);
    } else {
      std::uint16_t code = 0;
      found = next && events.EventCode(0, &code) && code == kEventCodeVbus ? 0 : FindVbusEventAround(events, 0, next);
    }
  }
  std::int64_t item = found >= 0 ? cache.ItemOf(static_cast<std::uint32_t>(found)) : -1;
  std::uint32_t row = 0;
  if (item < 0 || !ItemToRow(static_cast<std::uint32_t>(item), &row)) {
    wxBell();
    return false;
  }
  pager_.SetFocusRow(row);
  pager_.EnsureItemVisible(row, 0, kWhenceMiddle);
  return true;
}
