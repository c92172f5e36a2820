// What the host program hands the core module as its instance: the resource module (string
// table and images by number) and the resources that have no place in that interface (menus,
// document-template strings). Plain data, so that it crosses the module boundary unchanged.
#pragma once

#include <cstddef>

#include "platform/com/types.h"
#include "platform/ui/resources.h"

// CheckItem: an item that shows a check mark (its update handler sets it).
enum class MenuEntryKind { Item, Separator, Popup, EndPopup, CheckItem };

// One entry of a menu resource, in order; a Popup entry opens a submenu that its matching
// EndPopup closes.
struct MenuEntry {
  MenuEntryKind kind;
  UINT id;              // command id (Item only)
  const char* english;  // the label, with '&' before the mnemonic and "\t" before the accelerator
  const char* japanese;
};

struct MenuResource {
  UINT id;
  const MenuEntry* entries;
  std::size_t count;
};

struct PelmorHostModule {
  unsigned size;  // sizeof(PelmorHostModule) of the host that built it
  const pelmor::ui::ResourceModule* resources;
  // The menu resource of that number; null when there is none.
  const MenuResource* (*findMenu)(UINT id);
};

// The host's module (host/res). The host program passes it to PelmorEntry; tests use it directly.
const PelmorHostModule* GetHostModule();
