// The view's display settings from outside: the display settings dialog's changed parts and the
// quick filter's requests.
#include "application/winapp/logview/LogView.h"
#include "application/winapp/mainwnd/QuickFilter.h"

bool CPelmorView::ApplyDisplaySettings(const ViewDisplaySettings& edited, unsigned changes) {
  if (changes & kDisplayChangeFilter) settings_.filter = edited.filter;
  if (changes & kDisplayChangeFont) {
    settings_.font.Facename = edited.font.Facename;
    settings_.font.PointSize = edited.font.PointSize;
  }
  if (changes & kDisplayChangeColors) settings_.colors = edited.colors;
  if (changes & kDisplayChangeAdvanced) {
    settings_.advanced = edited.advanced;
    // The open detail windows follow the new method at once, the outline at its next drawing.
    SetRequestWndDisplayingMethod(settings_.advanced.RequestWndDisplayingMethod);
    hilightStyle_ = settings_.advanced.HilightStyle == 1 ? 1 : 0;
  }
  bool ok = true;
  if (changes & kDisplayChangeFilter) {
    ok = RebuildKeepingFocus();
  } else if (changes & (kDisplayChangeFont | kDisplayChangeColors)) {
    // Colours live in the image builder's setup as the fonts do.
    SetupFonts();
    RefreshAtTopRow();
  }
  if (changes && window_) window_->Canvas()->Refresh();
  return ok;
}

void CPelmorView::OnApplyQuickFilter() {
  if (!ApplyQuickFilterRequests(settings_.filter)) return;
  RebuildKeepingFocus();
  if (window_) window_->Canvas()->Refresh();
  ClearQuickFilterRequests();
  ShowQuickFilter(false);
}

bool CPelmorView::RebuildKeepingFocus() {
  // The row at the cursor (else the top row) is sought again in the new rows by its database
  // item: the nearest row at or after it comes into view with the cursor on it.
  std::int64_t row = pager_.Focus();
  if (row < 0 && pager_.HasPage()) row = pager_.Page().top.row;
  PagerRow record;
  const bool keep = row >= 0 && GetRow(static_cast<std::uint32_t>(row), &record);
  if (!BuildViewDatabase()) return false;
  if (keep) pager_.SetPendingJump(record.item);
  return true;
}
