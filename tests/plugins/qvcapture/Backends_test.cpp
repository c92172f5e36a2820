/*
 * Checks that the emulated bus named by the environment is taken only from an existing folder
 * closed to group and others, and that a refusal yields no backend at all.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "plugins/qvcapture/Backends.h"

namespace pelmor::qvcapture {
namespace {

namespace fs = std::filesystem;

TEST(Backends, EmulatedBusFolderMustBePrivate) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path folder = fs::path(PELMOR_TEST_TMP) / ("qvcapture-backend-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  ::setenv(kEmulatedBusVariable, folder.c_str(), 1);

  ::chmod(folder.c_str(), 0700);
  std::string message;
  EXPECT_NE(BackendFromEnvironment(&message), nullptr) << message;

  // One mode opens the folder to the group, the other to everybody else; either alone must be
  // enough to refuse.
  for (mode_t mode : {0770, 0707}) {
    ::chmod(folder.c_str(), mode);
    message.clear();
    EXPECT_EQ(BackendFromEnvironment(&message), nullptr);  // and no other backend instead
    EXPECT_NE(message.find(folder.string()), std::string::npos) << message;
  }
  ::setenv(kEmulatedBusVariable, (folder / "missing").c_str(), 1);
  EXPECT_EQ(BackendFromEnvironment(&message), nullptr);
  ::unsetenv(kEmulatedBusVariable);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace pelmor::qvcapture
