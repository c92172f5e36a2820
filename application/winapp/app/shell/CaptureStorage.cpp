/*
 * Before a capture starts, the space reserve is armed in the temp folder, and a failure becomes a
 * message with the folder and a system error text; once the reserve is spent, a second message
 * names the folder that filled up.
 */
#include "application/winapp/app/shell/CaptureStorage.h"

#include <cerrno>
#include <cstring>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/logdoc/LogDocument.h"
#include "platform/ui/resources.h"
#include "platform/win/file.h"
#include "platform/win/instance_files.h"

namespace {

// Codes outside the four named ones read as a general I/O error, so the message never lacks a
// reason.
const char* ReasonOf(DWORD error) {
  switch (error) {
    case pelmor::win::kErrorDiskFull: return std::strerror(ENOSPC);
    case pelmor::win::kErrorAccessDenied: return std::strerror(EACCES);
    case pelmor::win::kErrorFileNotFound:
    case pelmor::win::kErrorPathNotFound: return std::strerror(ENOENT);
    default: return std::strerror(EIO);
  }
}

}  // namespace

bool PrepareCaptureTempFolder(std::string* message) {
  const std::string folder = CaptureTempFolderOrSystem();
  const DWORD error = pelmor::win::ArmSpaceReserve(folder, kCaptureSpaceReserve);
  if (error == 0) return true;
  // The code is already held in `error`, so this call cannot change the reason shown.
  pelmor::win::DropSpaceReserve();
  *message = FormatResourceString(kIdsTempFolderUnusable, folder.c_str(), ReasonOf(error));
  return false;
}

std::string MediumFullMessage() {
  std::string folder;
  if (!pelmor::win::SpaceReserveSpent(&folder)) return {};
  return pelmor::ui::LoadResourceString(kIdsStorageFull) + "\n" + folder;
}
