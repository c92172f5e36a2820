// The capture settings file: its name and place, the default files copied at first start,
// loading into a document and tree, and saving through a new file that atomically replaces the
// old one.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "application/winapp/settings/TotalSetting.h"
#include "platform/xml/dom.h"

inline constexpr char kCaptureSettingsFileName[] = "LogSettings.qrx";
inline constexpr char kSearchHistoryFileName[] = "finddata.his";
// Suffix of a settings file that could not be used, kept aside before a new one is written.
inline constexpr char kBadSettingsSuffix[] = ".bad";

// The per-user data folder: $XDG_DATA_HOME (else ~/.local/share) + "Tarvo/Pelmor/".
std::filesystem::path DefaultDataFolder();

// Data folder + file name; a non-empty override replaces "LogSettings.qrx".
std::filesystem::path GetCaptureSettingsPath(const std::filesystem::path& dataFolder,
                                             std::string_view nameOverride = {});

// Copies "LogSettings.qrx" and then "finddata.his" from the program folder into the data
// folder, never overwriting an existing file. False when a copy failed for another reason than
// an existing target (a missing source counts as a failure).
bool CopyDefaultDataFiles(const std::filesystem::path& programFolder, const std::filesystem::path& dataFolder);

enum class SettingsFileState {
  Missing,     // no file: defaults
  Loaded,      // read and bound
  Unreadable,  // cannot be read or is not well-formed XML: defaults
  WrongRoot,   // well-formed, but its top element is not "USB-Fluxmire": defaults
};

// A loaded document and the tree bound over it (the tree completes the document in place).
struct LoadedCaptureSettings {
  pelmor::xml::Document document;
  ComPtr<TotalSetting> tree;  // null only when even the defaults could not be built
  SettingsFileState state = SettingsFileState::Missing;
  std::string error;          // what was wrong with the file
};

// Loads the file (when it exists) and binds a tree. A file that cannot be used gives the
// defaults over an empty document; the file itself is left as it is.
LoadedCaptureSettings LoadCaptureSettingsFile(const std::filesystem::path& file);

// True when the file exists, is not empty and cannot be used as a settings file (unreadable,
// not well-formed, or another top element).
bool IsUnusableSettingsFile(const std::filesystem::path& file);

// Writes the document to the file: the text goes into a new private file in the same folder
// that has no name while it is written (pelmor::win::ReplacingFile, "qrx" prefix where the file
// system makes only named ones); an unusable file in its place is kept aside as "<file>.bad"
// (replacing an older one); then the new file is flushed to disk and atomically takes the
// file's place. On failure the old file is left as it was, no temporary file remains and
// *error (when given) says why.
bool SaveCaptureSettingsFile(const pelmor::xml::Document& document, const std::filesystem::path& file,
                             std::string* error = nullptr);

// Test hook: called at each step of SaveCaptureSettingsFile; a non-zero answer fails that step
// as if the system had set that errno. An empty function removes the hook.
enum class SettingsSaveStep { CreateTemp, Write, Sync, Replace };
void SetSettingsSaveFaultHook(std::function<int(SettingsSaveStep)> hook);
