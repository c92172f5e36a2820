// The help command: the help book of the program folder in the toolkit's HTML help viewer, and
// F1 in a dialog, which opens the book at the dialog's page.
#pragma once

#include <functional>
#include <string>

class wxWindow;

// The help book for the mode: "QM_D40.htb" in dedicated-model mode, else "QRX2.htb", in the
// shipped-data folder of the program (a zip archive of HTML pages with its help project).
std::string HelpFilePath(const std::string& programFolder, bool dedicatedModel);
// Opens the book's contents in the help viewer; when it cannot read the book, shows the message
// that the help file is missing through `message`. True when the help was shown.
bool ShowHelpFile(const std::string& path, const std::function<void(const std::string&)>& message);
// The page of the book that explains the dialog or panel `window` lies in ("find.html"), or empty.
std::string HelpPageFor(const wxWindow* window);
// Opens the book at `page` (its contents when empty) in a help window of its own, modal over
// `dialog`; the missing book's message as for ShowHelpFile. True when the help was shown.
bool ShowDialogHelp(wxWindow* dialog, const std::string& path, const std::string& page,
                    const std::function<void(const std::string&)>& message);
// F1 in a dialog (or in a panel that has a page) opens the book at its page while installed;
// `path` gives the book's path at the time of the key.
void InstallHelpKey(std::function<std::string()> path, std::function<void(const std::string&)> message);
// Closes the help viewer and removes the F1 handler (at shut-down, while the toolkit still runs).
void ReleaseHelpController();
