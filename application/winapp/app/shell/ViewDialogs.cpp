#include "application/winapp/app/shell/ViewDialogs.h"

#include <wx/docview.h>
#include <wx/frame.h>

#include <algorithm>
#include <array>
#include <optional>

#include "application/winapp/app/shell/Menus.h"
#include "application/winapp/logview/LogView.h"
#include "application/winapp/mainwnd/DlgFilterColor.h"
#include "application/winapp/mainwnd/DlgStatistic.h"
#include "application/winapp/mainwnd/QuickFilter.h"

namespace {

CPelmorView* ActiveLogView(wxDocManager* docs) {
  CPelmorView* view = docs ? dynamic_cast<CPelmorView*>(docs->GetCurrentView()) : nullptr;
  return view && view->ViewDatabase() && view->Database() ? view : nullptr;
}

void ShowStatistics(wxFrame* frame, CPelmorView* view) {
  std::optional<statistics::ScopeRows> selection;
  const auto& ranges = view->Pager().Selection().Ranges();
  if (!ranges.empty() && ranges.front().begin.IsFinite() && ranges.front().end.IsFinite())
    selection = statistics::ScopeRows{ranges.front().begin.value, ranges.front().end.value};
  CDlgStatistic dialog(view->ViewDatabase(), view->Database(), view->Marks(), view->Mapper(), selection, frame);
  dialog.ShowModal();
}

// The view takes back the parts that changed: a filter change builds its rows anew.
void ShowDisplaySettings(wxFrame* frame, CPelmorView* view) {
  std::array<int, 8> widths{};
  std::copy_n(view->ColumnWidths().begin(), 8, widths.begin());
  CDlgFilterColor dialog(frame, view->Database(), widths);
  const ViewDisplaySettings before = view->DisplaySettings();
  dialog.SetSettings(before);
  if (dialog.ShowModal() != wxID_OK) return;
  ViewDisplaySettings edited = before;
  dialog.GetSettings(&edited);
  view->ApplyDisplaySettings(edited, displaysettings::ChangeBits(before, edited));
}

}  // namespace

void BindLogViewDialogs(wxFrame* frame, wxDocManager* docs) {
  frame->Bind(
      wxEVT_MENU,
      [frame, docs](wxCommandEvent&) {
        if (CPelmorView* view = ActiveLogView(docs)) ShowStatistics(frame, view);
      },
      MenuCommandId(kCmdViewStatistics));
  frame->Bind(wxEVT_UPDATE_UI, [docs](wxUpdateUIEvent& e) { e.Enable(ActiveLogView(docs) != nullptr); },
              MenuCommandId(kCmdViewStatistics));
  frame->Bind(
      wxEVT_MENU,
      [frame, docs](wxCommandEvent&) {
        if (CPelmorView* view = ActiveLogView(docs)) ShowDisplaySettings(frame, view);
      },
      MenuCommandId(kCmdViewDisplaySettings));
  frame->Bind(wxEVT_UPDATE_UI, [docs](wxUpdateUIEvent& e) { e.Enable(ActiveLogView(docs) != nullptr); },
              MenuCommandId(kCmdViewDisplaySettings));
  frame->Bind(wxEVT_MENU, [](wxCommandEvent&) { ShowQuickFilter(!IsQuickFilterVisible()); },
              MenuCommandId(kCmdViewQuickFilter));
}
