// The search run over a view's rows: the cursor set-up, and the loop that asks a matching method
// position after position whether the row under the cursor is a hit, pumping the user's
// messages every 200 ms through a cancellable progress dialog that appears only after 200 ms.
// No window here: the view supplies the progress dialog and the clock.
#pragma once

#include <cstdint>
#include <functional>

#include "application/winapp/search/FindPtr.h"
#include "application/winapp/search/MatchingMethods.h"
#include "application/winapp/search/SearchServices.h"

namespace search::ui {

inline constexpr std::int64_t kPumpIntervalMs = 200;
inline constexpr std::int64_t kBeepAfterMs = 3000;
// The status bar's idle text: a search starts with it, so that a hit of a method that gives no
// reason does not leave an earlier search's reason there.
inline constexpr UINT kIdsReady = 57345;

// The cancel dialog and the clock of a run.
class ISearchProgress {
 public:
  virtual std::int64_t NowMs() = 0;
  // Shows the dialog (called once, when the search has run 200 ms).
  virtual void Show() = 0;
  // Dispatches waiting messages; true once Cancel was pressed (or the program is quitting).
  virtual bool Pump() = 0;
  virtual bool Cancelled() = 0;

 protected:
  ~ISearchProgress() = default;
};

// What the run needs of the view.
struct SearchView {
  UsbDB::IUsbDataBase* database = nullptr;
  UsbDB::IUsbViewDatabase* view = nullptr;
  std::int64_t currentRow = -1;     // the focused row, -1: none
  CFindResult* result = nullptr;    // the view's result (its cursor may be continued)
  std::int64_t lastRow = -1;        // >= 0: the search tests no row past this one
};

// True when a search goes on from the view's last result: it has a cursor and the user has not
// put the focus on another row since (the focus still on the cursor's row, or on none).
// Otherwise the search starts from the focused row.
bool ContinuesLastResult(const SearchView& v);

// The cursor a search starts from (0), 1 when the first step ran off the view's end, or a
// failure: one position past the last result when the search continues it, else from the
// focused row. `data`: byte-wise stepping for data patterns (the current row is then tested from
// its first byte; without a current row, or for other methods, the first row tested is the one
// after the current row).
HRESULT MakeFindCursor(const SearchView& v, bool backward, bool data, ComPtr<IFindPtr>* out);

// The row a search starts from: the last result's row when it is continued, else the focused
// row, else the log's first row (backward: its last).
std::int64_t SearchOrigin(const SearchView& v, bool backward);

// The loop, after Setup: 0 a hit (cursor and set in `out`), 1 none, E_ABORT cancelled, another
// failure of the method or the cursor. `reportFailure` is set when the failure is one of
// Match's to report as an internal error. The status bar shows its idle text first. With
// `lastRow` >= 0 the loop ends (nothing found) when the cursor steps past that row.
HRESULT RunMatchLoop(IUsbMatchingMethod* method, IFindPtr* cursor, IStatusBar* status, ISearchProgress* progress,
                     bool dataLoop, CFindResult* out, bool* reportFailure, std::int64_t lastRow = -1);

// The whole run: 1 at once for an empty view; the method decides the loop; the view's cursor
// keeps its position when nothing is found or the search is cancelled.
HRESULT RunSearch(const SearchView& v, IUsbMatchingMethod* method, bool backward, IStatusBar* status,
                  ISearchProgress* progress, CFindResult* out, bool* reportFailure);

// Find Next or Previous of the view: `run`(-1) searches from the focus or the last result, which
// stand at row `origin` of `rowCount` rows. When it finds nothing and began after the log's first
// row (backward: before its last), `askWrap` asks whether to search on from the other end, and
// Yes runs `run`(origin): from that end up to the row the search began at, so that no row is
// searched twice. No ends the search as Cancel does (E_ABORT): the question has already said
// that nothing was found, so the view shows nothing more and keeps its last result.
HRESULT RunSearchWithWrap(std::int64_t origin, std::int64_t rowCount, bool backward,
                          const std::function<HRESULT(std::int64_t lastRow)>& run,
                          const std::function<bool()>& askWrap);

}  // namespace search::ui
