#include "application/winapp/mainwnd/GridTabbing.h"

#include <wx/grid.h>
#include <wx/radiobut.h>

#include <algorithm>
#include <vector>

namespace {

// The controls under `parent` that Tab stops at, in tab order (the order of the children): a
// window stands for itself when none of its children is a stop, the grid counts as one stop, and
// of a group of radio buttons only the chosen one is a stop.
void CollectTabStops(wxWindow* parent, const wxWindow* grid, std::vector<wxWindow*>& stops) {
  for (wxWindow* child : parent->GetChildren()) {
    if (child->IsTopLevel() || !child->IsShown() || !child->IsEnabled()) continue;
    if (child == grid) {
      stops.push_back(child);
      continue;
    }
    const std::size_t before = stops.size();
    CollectTabStops(child, grid, stops);
    if (stops.size() == before && child->AcceptsFocusFromKeyboard()) {
      const auto* radio = dynamic_cast<const wxRadioButton*>(child);
      if (!radio || radio->GetValue()) stops.push_back(child);
    }
  }
}

// Gives the focus to the control after (before) the grid in its dialog, wrapping at the ends.
void LeaveGrid(wxGrid* grid, bool forward) {
  std::vector<wxWindow*> stops;
  CollectTabStops(wxGetTopLevelParent(grid), grid, stops);
  const auto at = std::find(stops.begin(), stops.end(), grid);
  if (at == stops.end() || stops.size() < 2) return;
  const std::size_t i = static_cast<std::size_t>(at - stops.begin());
  stops[(forward ? i + 1 : i + stops.size() - 1) % stops.size()]->SetFocus();
}

}  // namespace

void LetTabLeaveGrid(wxGrid* grid) {
  grid->Bind(wxEVT_GRID_TABBING, [grid](wxGridEvent& e) { LeaveGrid(grid, !e.ShiftDown()); });
}
