// The log view's mark logic apart from any window: which mark the next jump goes to, toggling
// the mark of a row, the status text of a jump, copying the marks a dialog edited back into the
// document's list, and the two time marks a click on a time cell sets.
#pragma once

#include <cstdint>
#include <string>

#include "application/winapp/logdoc/MarkingList.h"

// The mark the next jump goes to, or -1. Without a cursor the first marked row; after a cursor
// move (no last jumped mark) the first marked row after the cursor, wrapping to the first; after
// a jump the next number in use after the last one, wrapping over 0..98.
LONG NextMarkNumber(IMarkingMapper* mapper, std::int64_t cursor, LONG lastJumped);

// Toggles the mark of the item `key`: removes the mark the key has, else sets the lowest free
// number with an empty comment. 1 set (its number in *number), 0 removed, -1 nothing changed
// (every number in use, or the list refused).
int ToggleMarkAtKey(IMarkingList* list, ULONG key, ULONG* number);

// "<label> : <comment>" with every line feed of the comment turned into a blank.
std::string MarkStatusText(const std::string& label, const char* comment);

// Copies the marks of `edited` (a dialog's working copy) into `target`: each number in use in
// the copy is set with its key and comment, each number free in the copy is removed.
void ApplyEditedMarks(IMarkingList* edited, IMarkingList* target);

// A mark number from outside (a jump message, a file) is one of 0..98.
inline bool IsMarkNumber(std::int64_t number) { return number >= 0 && number < static_cast<std::int64_t>(kMarkCount); }

// The two time marks of a view (rows, -1 when unset).
struct TimeMarks {
  std::int64_t first = -1;
  std::int64_t second = -1;

  // A click on the time cell of `row`: the first click sets the first mark, later clicks the
  // second (Shift: the second again), and a plain click with both set moves the second to the
  // first.
  void Click(std::int64_t row, bool shift) {
    if (first < 0) {
      first = row, second = -1;
    } else if (second < 0 || shift) {
      second = row;
    } else {
      first = second, second = row;
    }
  }
  bool BothSet() const { return first >= 0 && second >= 0; }
  void Reset() { first = second = -1; }
};

// The difference between the time marks: a time difference (kind 1, second minus first, in
// 1/60 µs) when both rows have a time, else a difference of frame positions (kind 0).
struct TimeDifference {
  bool ok = false;
  int kind = 0;
  std::int64_t value = 0;
};
TimeDifference MeasureTimeDifference(bool firstHasTime, std::uint64_t firstTime, std::uint32_t firstPosition,
                                     bool secondHasTime, std::uint64_t secondTime, std::uint32_t secondPosition);
