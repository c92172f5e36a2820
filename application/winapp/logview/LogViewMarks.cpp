#include "application/winapp/logview/LogViewMarks.h"

#include <algorithm>

#include "platform/com/comptr.h"

LONG NextMarkNumber(IMarkingMapper* mapper, std::int64_t cursor, LONG lastJumped) {
  if (!mapper || mapper->GetCount() == 0) return -1;
  const LONG* values = nullptr;
  ULONG count = 0;
  auto first = [&](ULONG key) { return mapper->Lookup(key, &values, &count, false) && count > 0; };
  if (cursor < 0) return first(0) ? values[0] : -1;
  if (!IsMarkNumber(lastJumped)) {
    const bool after = cursor < 0xFFFFFFFFll && first(static_cast<ULONG>(cursor + 1));
    if (after || first(0)) return values[0];
    return -1;
  }
  for (LONG i = 1; i <= static_cast<LONG>(kMarkCount); ++i) {
    const LONG n = (lastJumped + i) % static_cast<LONG>(kMarkCount);
    ULONG row = 0;
    if (mapper->FindKeyOf(n, &row)) return n;
  }
  return -1;
}

int ToggleMarkAtKey(IMarkingList* list, ULONG key, ULONG* number) {
  if (!list) return -1;
  ULONG found = 0;
  ComPtr<IStringEx> comment;
  if (list->FindMarkByKey(key, &found, &comment) == S_OK) return list->RemoveMark(found) == S_OK ? 0 : -1;
  ULONG free = 0;
  if (list->FindFreeMark(&free, 0) != S_OK) return -1;
  if (list->SetMark(free, key, nullptr) != S_OK) return -1;
  if (number) *number = free;
  return 1;
}

std::string MarkStatusText(const std::string& label, const char* comment) {
  std::string text = label + " : " + (comment ? comment : "");
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

void ApplyEditedMarks(IMarkingList* edited, IMarkingList* target) {
  if (!edited || !target) return;
  for (ULONG number = 0; number < kMarkCount; ++number) {
    ULONG key = 0;
    ComPtr<IStringEx> comment;
    if (edited->GetMark(number, &key, &comment) == S_OK)
      target->SetMark(number, key, comment.Get());
    else if (!target->IsMarkFree(number))
      target->RemoveMark(number);
  }
}

TimeDifference MeasureTimeDifference(bool firstHasTime, std::uint64_t firstTime, std::uint32_t firstPosition,
                                     bool secondHasTime, std::uint64_t secondTime, std::uint32_t secondPosition) {
  TimeDifference d;
  d.ok = true;
  if (firstHasTime && secondHasTime) {
    d.kind = 1;
    d.value = static_cast<std::int64_t>(secondTime - firstTime);
  } else {
    d.kind = 0;
    d.value = static_cast<std::int64_t>(secondPosition) - static_cast<std::int64_t>(firstPosition);
  }
  return d;
}
