#include "application/winapp/app/shell/AppValues.h"

#include <cstdlib>
#include <cstring>

#include "application/winapp/foundation/ui/FloatBars.h"
#include "platform/win/profile/profile.h"

AppStartupValues& GetAppValues() {
  static AppStartupValues values;
  return values;
}

namespace {
std::uint8_t FadeLevel(int value) { return value < 5 || value > 255 ? 255 : static_cast<std::uint8_t>(value); }
}  // namespace

bool LoadFadeLevels() {
  AppStartupValues& v = GetAppValues();
  v.fadeLevelRequestWindows = FadeLevel(pelmor::win::GetProfileInt("GlobalSetting", "FadeLvlForReqWnd", 255));
  v.fadeLevelInfoWindows = FadeLevel(pelmor::win::GetProfileInt("GlobalSetting", "FadeLvlForInfoWnd", 255));
  // The floating bars' sliders start from these levels, and what they change is saved at exit.
  FadeLevelForRequestWindows() = v.fadeLevelRequestWindows;
  FadeLevelForInfoWindows() = v.fadeLevelInfoWindows;
  SetFadeLevelsChangedHook([](int requestWindows, int infoWindows) {
    GetAppValues().fadeLevelRequestWindows = FadeLevel(requestWindows);
    GetAppValues().fadeLevelInfoWindows = FadeLevel(infoWindows);
  });
  return true;
}

bool SaveFadeLevels() {
  const AppStartupValues& v = GetAppValues();
  pelmor::win::WriteProfileInt("GlobalSetting", "FadeLvlForReqWnd", v.fadeLevelRequestWindows);
  pelmor::win::WriteProfileInt("GlobalSetting", "FadeLvlForInfoWnd", v.fadeLevelInfoWindows);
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
