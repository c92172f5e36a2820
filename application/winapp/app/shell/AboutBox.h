// The About box (versions, version history, link, plug-in versions) and the help command.
#pragma once

#include <wx/dialog.h>

#include <string>
#include <utility>
#include <vector>

// Control ids of the About box.
enum : int {
  IDC_ABOUT_VERSION = 1104,
  IDC_ABOUT_HISTORY = 1055,
  IDC_ABOUT_LINK = 1098,
  IDC_ABOUT_FRAME = 1100,
  IDC_ABOUT_PLUGINS = 230,
};

class CAboutDlg : public wxDialog {
 public:
  // `programFolder` ends with '/'; the version history is its "data/verhis.txt".
  CAboutDlg(wxWindow* parent, int edition, const std::string& programFolder);
  const wxBitmap& Picture() const { return picture_; }

 private:
  void OnPlugins();
  wxBitmap picture_;
};

// The version text of the About box: "version " + the host's version, then the core module's
// private-build value in brackets on a second line when it has one.
std::string AboutVersionText(int edition);

// Appends the file to the text control in blocks of 65536 bytes; false when it cannot be opened.
class wxTextCtrl;
bool AppendFileToTextCtrl(const std::string& path, wxTextCtrl* text);
