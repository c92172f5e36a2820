// The program folder, the per-user data folder, the capture temp folder and temporary names.
#pragma once

#include <string>

// The folder of the host executable with a trailing '/', or null when it cannot be read.
const char* GetProgramFolder();

// The per-user data folder ($XDG_DATA_HOME, else ~/.local/share, + "Tarvo/Pelmor/"), or the
// program folder when neither can be had. False when the folder is empty.
bool CopyDataFolder(std::string* out);

// The capture settings' temporary storage choice: the system temp folder, or `path`.
void SetCaptureTempSettings(bool useDefaultTempPath, const std::string& path);

// The system temp folder with a trailing '/'.
std::string SystemTempFolder();

// The folder for temporary capture data of a temporary storage choice: the system temp folder
// when `useDefaultTempPath`, else `path` with a trailing '/' (an empty path stays empty).
bool CaptureTempFolderFor(bool useDefaultTempPath, const std::string& path, std::string* out);

// The folder for temporary capture data: the system temp folder when the settings say so,
// else the configured folder with a trailing '/' (an empty configured folder stays empty).
bool GetCaptureTempFolder(std::string* out);

// The folder that temporary files of the program go to: the capture temp folder, or the system
// temp folder when that is unknown or configured empty.
std::string CaptureTempFolderOrSystem();

// Creates a new empty private temporary file with a three-letter prefix in the capture temp
// folder (the system temp folder when that is unknown) and gives its name; false on failure.
bool MakeTempFileName(std::string* out, const char* prefix);
