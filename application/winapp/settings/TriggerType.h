// Trigger line controls: a small cache of the eight two-state values of the trigger input
// lines (edge) or trigger output lines (pulse form) of CommonSetting, shared by the pages of
// the settings dialog. Every change is written straight through to the node.
#pragma once

#include "application/winapp/settings/TotalSetting.h"

struct ITriggerType : IUnknown {
  // True when the cached value of line (0 to 7, not checked) is not 0.
  virtual bool Get(int line) = 0;
  // Caches the value (0 or 1) and writes it into the line's setting; true.
  virtual bool Set(int line, bool value) = 0;

 protected:
  ~ITriggerType() = default;
};

// Input line n reads and writes TriggerInEdge(n+1).
bool CreateTriggerInTypeCtrl(ITriggerType** out, TotalSetting::Trigger::CommonSetting* node);
// Output line n reads and writes TriggerOutPulse(n+1).
bool CreateTriggerOutTypeCtrl(ITriggerType** out, TotalSetting::Trigger::CommonSetting* node);
