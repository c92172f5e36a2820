// Values the application establishes at start-up and many parts of the program read.
#pragma once

#include <cstdint>

struct AppStartupValues {
  int edition = 0;  // 0, 1 or 2
  bool japanese = false;
  bool dedicatedModel = false;
  int dedicatedModelNumber = 0;
  int noToolBar = 0;
  int noStatusBar = 0;
};

// The process-wide values (UI thread after start-up).
AppStartupValues& GetAppValues();

// Reads the two fade levels of the floating windows from "GlobalSetting" (5..255, anything else
// is 255); the windows' sliders change them.
bool LoadFadeLevels();
// Writes them back to "GlobalSetting".
bool SaveFadeLevels();

// The self-filtering flag of the capture filter block: "SystemSetting" / "SelfFiltering" (default
// 0, any value taken as it is). Read once at start-up and never written back; the settings
// dialog changes it for the rest of the run.
std::int32_t ReadSelfFilteringSetting();

// The edition and the Japanese flag from the text of the edition string: the decimal number at
// its start, and the number after a second ':' (when a ':' at a position other than the first
// is followed by another one) replaces `japanese`.
void ParseEditionString(const char* text, int* edition, bool* japanese);
