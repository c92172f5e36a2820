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
  if (changes & kDisplayChangeAdvanced) settings_.advanced = edited.advanced;
  bool ok = true;
  if (changes & kDisplayChangeFilter) {
    ok = BuildViewDatabase();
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
  BuildViewDatabase();
  if (window_) window_->Canvas()->Refresh();
  ClearQuickFilterRequests();
  ShowQuickFilter(false);
}
