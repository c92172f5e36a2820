// Menus built from the host's menu resources.
#pragma once

#include <wx/menu.h>

#include <cstddef>
#include <memory>

#include "host/res/HostModule.h"

// The host module handed to the core at entry (null before).
const PelmorHostModule* GetHostInstance();
void SetHostInstance(const PelmorHostModule* host);

// The wx id of a command: the framework's own commands become wx's stock ids (handled by the
// document manager and the frames), every other command is folded below 32767.
int MenuCommandId(UINT command);

// A menu bar built from menu resource `id` in the user-interface language; null when the host
// has no such menu.
wxMenuBar* LoadMenuBar(UINT id);

// Popup `index` of menu resource `id` on its own (for a context or drop-down menu); null when
// the menu or the popup is missing.
std::unique_ptr<wxMenu> LoadPopupMenu(UINT id, std::size_t index);
