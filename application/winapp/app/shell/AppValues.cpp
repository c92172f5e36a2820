#include "application/winapp/app/shell/AppValues.h"

#include <cstdlib>
#include <cstring>

#include "application/winapp/foundation/ui/FloatBars.h"
#include "platform/win/profile/profile.h"

AppStartupValues& GetAppValues() {
  static AppStartupValues values;
  return values;
}

bool LoadFadeLevels() {
  FadeLevelForRequestWindows() = ClampFadeLevel(pelmor::win::GetProfileInt("GlobalSetting", "FadeLvlForReqWnd", 255));
  FadeLevelForInfoWindows() = ClampFadeLevel(pelmor::win::GetProfileInt("GlobalSetting", "FadeLvlForInfoWnd", 255));
  return true;
}

bool SaveFadeLevels() {
  pelmor::win::WriteProfileInt("GlobalSetting", "FadeLvlForReqWnd", ClampFadeLevel(FadeLevelForRequestWindows()));
  pelmor::win::WriteProfileInt("GlobalSetting", "FadeLvlForInfoWnd", ClampFadeLevel(FadeLevelForInfoWindows()));
  return true;
}

void ParseEditionString(const char* text, int* edition, bool* japanese) {
  if (!text) return;
  *edition = std::atoi(text);
  const char* first = std::strchr(text, ':');
  if (!first || first == text) return;
  const char* second = std::strchr(first + 1, ':');
  if (!second) return;
  *japanese = std::atoi(second + 1) != 0;
}

std::int32_t ReadSelfFilteringSetting() {
  return static_cast<std::int32_t>(pelmor::win::GetProfileInt("SystemSetting", "SelfFiltering", 0));
}
