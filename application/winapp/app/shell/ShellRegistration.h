// Registration of the program and its document types with the desktop: a desktop entry that
// opens files with the host program, and a shared-MIME package naming the documents' extensions.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct ShellFileType {
  std::string typeId;     // e.g. "Pelmor.Document"
  std::string typeName;   // e.g. "Pelmor log"
  std::string extension;  // without the dot
};

// The MIME type of a document type: "application/x-" + the lower-cased id with '.' turned to '-'.
std::string ShellMimeType(const ShellFileType& type);

// Writes <dataHome>/applications/pelmor.desktop and <dataHome>/mime/packages/pelmor.xml for the
// program at `programPath`. False when a file cannot be written.
bool RegisterShellFileTypes(const std::filesystem::path& dataHome, const std::string& programPath,
                            const std::string& title, const std::vector<ShellFileType>& types);

// The user's data home: $XDG_DATA_HOME, else ~/.local/share; empty when neither is known.
std::filesystem::path UserDataHome();
