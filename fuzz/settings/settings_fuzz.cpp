// Fuzz target of the capture settings file: the input is the file's text. Byte 0 chooses
// whether it is parsed from memory or loaded from a file (bit 0), and whether settings loaded
// from a file are saved and loaded again (bit 1). Whatever was loaded is completed with defaults,
// every filter set builds a filter block, the trigger sets build a trigger record, and the
// settings are applied to a device entry. A saved file must load again, as "Loaded", and its
// completed text must not change by a second load and save.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/winapp/settings/CaptureSettings.h"
#include "application/winapp/settings/SettingsFile.h"
#include "application/winapp/settings/TotalSetting.h"
#include "application/winapp/settings/TriggerSetting.h"
#include "platform/win/report.h"
#include "platform/xml/dom.h"

namespace fs = std::filesystem;

namespace {

fs::path g_folder;

void Check(bool ok) {
  if (!ok) std::abort();
}

void Exercise(const TotalSetting& tree) {
  ActiveSettingNames active;
  if (TotalSetting::RTFilter* filter = tree.GetRTFilter()) {
    CaptureFilterParams block{};
    BuildCaptureFilter(*filter, "", 0, &block);
    for (const auto& set : filter->Settings()) {
      if (!set) continue;
      BuildCaptureFilter(*filter, set->KeyText(), 1, &block);
      if (active.filterSet.empty()) active.filterSet = set->KeyText();
    }
  }
  if (TotalSetting::Trigger* trigger = tree.GetTrigger()) {
    std::vector<std::string> names;
    for (const auto& set : trigger->Settings())
      if (set) names.push_back(set->KeyText());
    names.push_back("no such set");
    ITriggerSetting* record = nullptr;
    if (BuildTriggerSetting(*trigger, names, &record)) {
      HasTriggerCondition(record->GetRecord());
      HasStartTriggerCondition(record->GetRecord());
      record->Release();
    }
    active.triggerSets = names;
  }
  CurrentCaptureSettings current;
  if (ApplyCaptureSettings(tree, active, &current)) {
    std::string temp;
    GetCaptureTempFolder(current, &temp);
    std::array<std::uint8_t, 44> caps;
    caps.fill(0xFF);
    CaptureOptions options{};
    CaptureFilterParams filter{};
    ComPtr<ITriggerSetting> trigger;
    ApplySettingsToDevice(current, caps, &options, &filter, trigger);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pelmor::win::SetReporter([](pelmor::win::ReportKind, const std::string&) {});
  const char* dir = ::getenv("TMPDIR");
  std::string t = std::string(dir && *dir ? dir : "/tmp") + "/pelmor-fuzz-settings-XXXXXX";
  if (::mkdtemp(t.data())) g_folder = t;
  std::atexit([] {
    std::error_code ec;
    if (!g_folder.empty()) fs::remove_all(g_folder, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || g_folder.empty()) return 0;
  const std::uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const fs::path file = g_folder / "LogSettings.qrx";
  std::error_code ec;

  pelmor::xml::Document document;
  ComPtr<TotalSetting> tree;
  if (mode & 1) {
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << text;
    }
    IsUnusableSettingsFile(file);
    LoadedCaptureSettings loaded = LoadCaptureSettingsFile(file);
    Check(loaded.tree.Get() != nullptr);  // the defaults can always be built
    document = loaded.document;
    tree = loaded.tree;
  } else {
    pelmor::xml::ParseResult result;
    document = pelmor::xml::Document::FromString(text, &result);
    TotalSetting* raw = nullptr;
    if (CreateTotalSetting(&raw, document)) tree = ComPtr<TotalSetting>::Attach(raw);
  }
  if (tree) Exercise(*tree);

  if ((mode & 3) == 3 && tree) {
    const fs::path saved = g_folder / "Saved.qrx";
    std::string error;
    if (SaveCaptureSettingsFile(document, saved, &error)) {
      LoadedCaptureSettings again = LoadCaptureSettingsFile(saved);
      Check(again.state == SettingsFileState::Loaded && again.tree.Get() != nullptr);
      Exercise(*again.tree);
      const std::string first = document.SaveToString();
      const std::string second = again.document.SaveToString();
      Check(first == second);
    }
    fs::remove(saved, ec);
  }
  fs::remove(file, ec);
  return 0;
}
