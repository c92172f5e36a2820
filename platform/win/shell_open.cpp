/*
 * Starts the desktop's opener as a child process and leaves a detached thread to reap it, so the
 * caller never blocks on it.
 */
#include "platform/win/shell_open.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace pelmor::win {

bool ShellOpen(const std::string& target) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char opener[] = "xdg-open";
  // argv needs writable char pointers, so the const target is copied.
  std::string argument = target;
  char* argv[] = {opener, argument.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns its error number directly instead of setting errno.
  const int rc = ::posix_spawnp(&pid, opener, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // The opener's end is collected beside the program, which does not wait for it.
  std::thread([pid] {
    // Without this wait the ended child would stay a zombie; a signal's EINTR only repeats it.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace pelmor::win
