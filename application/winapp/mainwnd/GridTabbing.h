#pragma once

class wxGrid;

// Tab in a dialog's grid: Tab and Shift+Tab go from cell to cell, row after row, and leave the
// grid for the next (previous) control of the dialog past its last (before its first) cell;
// Ctrl+Tab and Ctrl+Shift+Tab leave the grid at once. Without this the toolkit's grid keeps the
// focus at the end of a row, and no key reaches the dialog's other controls.
void LetTabLeaveGrid(wxGrid* grid);
