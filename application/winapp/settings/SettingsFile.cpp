#include "application/winapp/settings/SettingsFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "platform/win/file.h"
#include "platform/win/replacing_file.h"

namespace fs = std::filesystem;
namespace xml = pelmor::xml;

namespace {

constexpr char kRootName[] = "USB-Fluxmire";

std::function<int(SettingsSaveStep)>& FaultHook() {
  static std::function<int(SettingsSaveStep)> hook;
  return hook;
}

// Zero, or the errno the test hook injects for this step.
int InjectedFault(SettingsSaveStep step) { return FaultHook() ? FaultHook()(step) : 0; }

// The system's own words for an error, in the user's language: what the user can act on.
std::string ErrnoText(int e) { return std::strerror(e); }

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

fs::path DefaultDataFolder() {
  fs::path base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = fs::path(h) / ".local" / "share";
  } else {
    base = "/tmp";
  }
  return base / "Tarvo" / "Pelmor" / "";
}

fs::path GetCaptureSettingsPath(const fs::path& dataFolder, std::string_view nameOverride) {
  return dataFolder / (nameOverride.empty() ? fs::path(kCaptureSettingsFileName) : fs::path(nameOverride));
}

bool CopyDefaultDataFiles(const fs::path& programFolder, const fs::path& dataFolder) {
  bool ok = true;
  for (const char* name : {kCaptureSettingsFileName, kSearchHistoryFileName}) {
    std::error_code ec;
    const fs::path target = dataFolder / name;
    if (fs::exists(target, ec)) continue;
    if (!fs::copy_file(programFolder / name, target, fs::copy_options::none, ec)) {
      if (ec != std::errc::file_exists) ok = false;
    }
  }
  return ok;
}

LoadedCaptureSettings LoadCaptureSettingsFile(const fs::path& file) {
  LoadedCaptureSettings r;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    xml::ParseResult pr;
    xml::Document doc = xml::Document::FromFile(file, &pr);
    const bool emptyFile = fs::is_regular_file(file, ec) && fs::file_size(file, ec) == 0 && !ec;
    if (!pr.ok && !emptyFile) {
      r.state = SettingsFileState::Unreadable;
      r.error = pr.error;
    } else if (xml::Node top = doc.DocumentElement(); top && top.Name() != kRootName) {
      r.state = SettingsFileState::WrongRoot;
      r.error = "the top element is \"" + top.Name() + "\"";
      doc = xml::Document();
    } else {
      r.state = pr.ok ? SettingsFileState::Loaded : SettingsFileState::Missing;
    }
    if (r.state == SettingsFileState::Loaded || r.state == SettingsFileState::Missing) r.document = doc;
  }
  TotalSetting* tree = nullptr;
  if (CreateTotalSetting(&tree, r.document)) {
    r.tree = ComPtr<TotalSetting>::Attach(tree);
  } else if (r.state == SettingsFileState::Loaded) {
    // Binding can fail only on a document it cannot complete; go on with the defaults.
    r.state = SettingsFileState::Unreadable;
    r.error = "the settings tree cannot be bound to the file";
    r.document = xml::Document();
    if (CreateTotalSetting(&tree, r.document)) r.tree = ComPtr<TotalSetting>::Attach(tree);
  }
  return r;
}

bool IsUnusableSettingsFile(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return false;
  if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) == 0 && !ec) return false;
  xml::ParseResult pr;
  xml::Document doc = xml::Document::FromFile(file, &pr);
  if (!pr.ok) return true;
  xml::Node top = doc.DocumentElement();
  return top && top.Name() != kRootName;
}

bool SaveCaptureSettingsFile(const xml::Document& document, const fs::path& file, std::string* error) {
  std::string localError;
  std::string& err = error ? *error : localError;
  err.clear();
  const std::string text = document.SaveToString();
  if (int f = InjectedFault(SettingsSaveStep::CreateTemp)) {
    err = ErrnoText(f);
    return false;
  }
  pelmor::win::ReplacingFile out;
  if (out.Open(file.string(), "qrx", 0600) != 0) {
    err = ErrnoText(out.Errno());
    return false;
  }
  int e = InjectedFault(SettingsSaveStep::Write);
  bool ok = e == 0 && WriteAll(out.Fd(), text);
  if (!ok && e == 0) e = errno;
  if (ok) {
    e = InjectedFault(SettingsSaveStep::Sync);
    ok = e == 0;
  }
  if (!ok) err = ErrnoText(e);

  // A file that could not be used is kept aside (its contents may still matter to the user);
  // it stays in place until the new file replaces it.
  if (ok && IsUnusableSettingsFile(file)) {
    fs::path aside = file;
    aside += kBadSettingsSuffix;
    std::error_code ec;
    fs::remove(aside, ec);
    ec.clear();
    if (::link(file.c_str(), aside.c_str()) != 0) fs::copy_file(file, aside, fs::copy_options::overwrite_existing, ec);
    if (std::error_code gone; !fs::exists(aside, gone)) {
      ok = false;
      err = ec.message();
    }
  }
  if (ok) {
    if (int f = InjectedFault(SettingsSaveStep::Replace)) {
      ok = false;
      err = ErrnoText(f);
    } else if (out.Commit() != 0) {
      ok = false;
      err = ErrnoText(out.Errno());
    }
  }
  return ok;
}

void SetSettingsSaveFaultHook(std::function<int(SettingsSaveStep)> hook) { FaultHook() = std::move(hook); }
