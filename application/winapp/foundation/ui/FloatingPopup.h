// Owned popups that do not take the activation from their frame: a click into such a popup
// leaves its top-level owner the active window, so the owner's caption stays active while the
// user works in the popup with the mouse.
#pragma once

#include <wx/event.h>
#include <wx/toplevel.h>

// The top-level owner of a window: up through parents (and owners) until there is none.
wxTopLevelWindow* TopLevelOwnerOf(wxWindow* window);

// What the popup does with a mouse press anywhere in it: the owner is brought to the front
// (unless the popup itself or a window holding it is the foreground window); never handled, so
// the press still reaches its control.
bool FloatingPopupMessageFilter(wxTopLevelWindow* popup, wxMouseEvent& event);
// The popup became active: the activation goes back to its top-level owner. Never handled.
bool FloatingPopupActivateFilter(wxTopLevelWindow* popup, wxActivateEvent& event);

// Routes the popup's mouse presses and activation through both filters.
void InstallFloatingPopupFilters(wxTopLevelWindow* popup);
