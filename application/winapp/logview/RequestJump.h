// The search of the view for the previous or next row holding a decodable request: the rows
// nearest the start first, a large first batch at once, then smaller steps with a cancel dialog
// asked before each step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

inline constexpr std::uint32_t kJumpFirstBatch = 20000;
inline constexpr std::uint32_t kJumpStep = 500;
inline constexpr unsigned kJumpRowBudgetMs = 2000;

// The cancel dialog of a long search.
class IJumpProgress {
 public:
  virtual ~IJumpProgress() = default;
  // Keeps the window alive; true when the user cancelled.
  virtual bool PumpAndCheckCancel() = 0;
};

struct RequestSearchResult {
  bool found = false;
  std::uint32_t row = 0;
  bool cancelled = false;
  bool dialogShown = false;
};

// Tries the rows after (forward) or before `from`, each once, nearest first; tryRow answers
// whether the row holds a decodable request. makeProgress is asked for the dialog once the
// first batch is done and rows remain (null: the search goes on without one).
RequestSearchResult SearchRequestRows(std::uint32_t from, std::uint32_t rowCount, bool forward,
                                      const std::function<bool(std::uint32_t)>& tryRow,
                                      const std::function<std::unique_ptr<IJumpProgress>()>& makeProgress);
