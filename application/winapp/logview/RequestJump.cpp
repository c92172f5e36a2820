#include "application/winapp/logview/RequestJump.h"

#include <algorithm>

RequestSearchResult SearchRequestRows(std::uint32_t from, std::uint32_t rowCount, bool forward,
                                      const std::function<bool(std::uint32_t)>& tryRow,
                                      const std::function<std::unique_ptr<IJumpProgress>()>& makeProgress) {
  RequestSearchResult result;
  // Rows left to try, in search order: forward from + 1 .. rowCount - 1, backward from - 1 .. 0.
  std::uint64_t left = forward ? (from + 1ull < rowCount ? rowCount - (from + 1ull) : 0) : std::min(from, rowCount);
  std::uint32_t next = forward ? from + 1 : from - 1;
  auto tryRows = [&](std::uint64_t n) {
    for (; n > 0 && left > 0; --n, --left) {
      const std::uint32_t row = next;
      next = forward ? next + 1 : next - 1;
      if (tryRow(row)) {
        --left;
        result.found = true;
        result.row = row;
        return true;
      }
    }
    return false;
  };
  if (tryRows(kJumpFirstBatch) || left == 0) return result;
  std::unique_ptr<IJumpProgress> progress = makeProgress ? makeProgress() : nullptr;
  result.dialogShown = progress != nullptr;
  while (left > 0) {
    if (progress && progress->PumpAndCheckCancel()) {
      result.cancelled = true;
      return result;
    }
    if (tryRows(kJumpStep)) return result;
  }
  return result;
}
