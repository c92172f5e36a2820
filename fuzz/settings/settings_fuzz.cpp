// Fuzz target of the capture settings file: the input is the file's text. Byte 0 chooses
// whether it is parsed from memory or loaded from a file (bit 0), whether settings loaded
// from a file are saved and loaded again (bit 1), and whether the file is first checked for
// use as the start-up does (bit 2; a second parse of the same text, so not on every input). Whatever was loaded is completed with defaults,
// every filter set builds a filter block, the trigger sets build a trigger record, and the
// settings are applied to a device entry. Saved text must load again, as "Loaded", and its
// completed text must not change by a second load and save.
//
// The files live in memory: two anonymous memory files, made once and reached by path through
// their descriptors, take the input's text and the saved text. No input touches the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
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

// An anonymous memory file and the path that opens it; empty when it cannot be made.
struct MemoryFile {
  int fd = -1;
  fs::path path;

  explicit MemoryFile(const char* name) {
    fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd >= 0) path = "/proc/self/fd/" + std::to_string(fd);
  }
  // Replaces the content.
  bool Put(const char* data, std::size_t size) const {
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return false;
    for (off_t at = 0; size;) {
      const ssize_t n = ::pwrite(fd, data, size, at);
      if (n <= 0) return false;
      data += n;
      at += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
};

MemoryFile& Input() {
  static MemoryFile file("settings-fuzz-input");
  return file;
}

MemoryFile& Saved() {
  static MemoryFile file("settings-fuzz-saved");
  return file;
}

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
  Input();
  Saved();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || Input().fd < 0 || Saved().fd < 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  pelmor::xml::Document document;
  ComPtr<TotalSetting> tree;
  if (mode & 1) {
    if (!Input().Put(text.data(), text.size())) return 0;
    const bool unusable = (mode & 4) && IsUnusableSettingsFile(Input().path);
    LoadedCaptureSettings loaded = LoadCaptureSettingsFile(Input().path);
    // A file the check refuses is not loaded as it stands.
    if (unusable) Check(loaded.state != SettingsFileState::Loaded);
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
    // The text the save writes, loaded as a file again.
    const std::string first = document.SaveToString();
    if (Saved().Put(first.data(), first.size())) {
      LoadedCaptureSettings again = LoadCaptureSettingsFile(Saved().path);
      Check(again.state == SettingsFileState::Loaded && again.tree.Get() != nullptr);
      Exercise(*again.tree);
      const std::string second = again.document.SaveToString();
      Check(first == second);
    }
  }
  return 0;
}
