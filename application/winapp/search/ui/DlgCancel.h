// The cancellable progress dialog of long searches and waits: made over an owner window, which it
// disables until it goes (with the windows the owner shows, so the find dialog starts no second
// search meanwhile); hidden until shown; the caller pumps the user's messages through it.
#pragma once

#include <wx/dialog.h>

#include "application/winapp/foundation/ui/ProgressPopups.h"
#include "application/winapp/search/ui/SearchRun.h"
#include "platform/com/types.h"

class wxActivityIndicator;
class wxStaticText;

namespace search::ui {

inline constexpr UINT kAnimationSearching = 154;

class CDlgCancel : public wxDialog {
 public:
  static constexpr int kAnimationId = 1052;
  static constexpr int kTextId = 1153;

  explicit CDlgCancel(wxWindow* owner);

  // Shows the animation control running (the one animation is the busy indicator).
  void PlayAnimation(UINT resourceId);
  // Shows the string-table text.
  void SetMessage(UINT stringId);
  // Dispatches the waiting messages one at a time while Cancel has not been pressed; a request
  // to end the program counts as Cancel. Answers whether Cancel was pressed.
  bool PumpMessages();
  bool IsCancelled() const { return cancelled_; }
  void OnCancel();

 private:
  DisabledOwner owner_;
  wxActivityIndicator* animation_ = nullptr;
  wxStaticText* text_ = nullptr;
  bool cancelled_ = false;
};

// The progress of a view's search: the dialog made hidden over the owner (which it disables)
// and centred over `centreOver`, shown when the run asks; the monotonic clock.
class DlgCancelProgress final : public ISearchProgress {
 public:
  DlgCancelProgress(wxWindow* owner, wxWindow* centreOver);
  ~DlgCancelProgress();
  std::int64_t NowMs() override;
  void Show() override;
  bool Pump() override;
  bool Cancelled() override;

 private:
  CDlgCancel* dialog_;
};


}  // namespace search::ui
