#pragma once

class wxGrid;

// Tab in a dialog's grid: Tab and Shift+Tab (with Ctrl or without) leave the grid for the next
// (previous) control of the dialog at once, from any cell; the arrow keys go from cell to cell.
// Without this the toolkit's grid takes Tab from cell to cell and keeps the focus at the end of a
// row, and no key reaches the dialog's other controls.
void LetTabLeaveGrid(wxGrid* grid);
