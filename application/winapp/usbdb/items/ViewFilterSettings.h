// The display filter of a log view, copied by value into an item filter. Nonzero means on.
#pragma once

#include <cstdint>

#include "application/winapp/usbdb/items/AddrEndpBitmap.h"

struct ViewFilterSettings {
  std::uint32_t HideIdleSOF = 0;
  std::uint32_t DisplayData = 1;
  std::uint32_t DisplayHandshake = 1;
  std::uint32_t DisplaySOF = 1;
  std::uint32_t DisplayToken = 1;
  AddrEndpBitmap AddrEndp{};
  std::uint32_t Unused = 0;  // no profile value reads or writes it
  std::uint32_t HideInNakTransaction = 0;
  std::uint32_t HideOutSetupNakTransaction = 0;
  std::uint32_t HidePingNakTransaction = 0;
  std::uint32_t ReduceRepeatingNak = 0;
  std::uint32_t ShowSetupOnly = 0;

  ViewFilterSettings() { AddrEndp.SelectAll(); }
};
