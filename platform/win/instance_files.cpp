// The instance's mark on its temporary files, its lock file, and the removal of what ended
// instances left behind.
#include "platform/win/instance_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "platform/win/file.h"

namespace pelmor::win {
namespace {

// Lock files are "files-<mark>.lock"; the folder also holds the single-instance channel's files.
constexpr std::string_view kLockPrefix = "files-";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::size_t kMarkLength = 8;
constexpr std::size_t kPrefixLength = 3;

std::string NewMark() {
  std::uint32_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    // No random source: the process number and the clock still differ between instances.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    value = static_cast<std::uint32_t>(::getpid()) * 2654435761u ^ static_cast<std::uint32_t>(now.tv_nsec);
  }
  char text[kMarkLength + 1];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

std::string Normalised(std::string_view folder) {
  std::string where = AbsolutePath(folder.empty() ? std::string_view(".") : folder);
  while (where.size() > 1 && where.back() == '/') where.pop_back();
  return where;
}

bool IsMark(std::string_view text) {
  if (text.size() != kMarkLength) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The mark of a lock file's name, or empty for any other name.
std::string MarkOfLockName(std::string_view name) {
  if (name.size() != kLockPrefix.size() + kMarkLength + kLockSuffix.size() ||
      name.substr(0, kLockPrefix.size()) != kLockPrefix || name.substr(name.size() - kLockSuffix.size()) != kLockSuffix)
    return {};
  const std::string_view mark = name.substr(kLockPrefix.size(), kMarkLength);
  return IsMark(mark) ? std::string(mark) : std::string();
}

std::string LockPath(const std::string& instances, const std::string& mark) {
  return instances + "/" + std::string(kLockPrefix) + mark + std::string(kLockSuffix);
}

// True when name is one of the files marked with mark: three letters or digits, the mark, and
// what the file's maker chose after it.
bool IsMarkedWith(std::string_view name, const std::string& mark) {
  if (name.size() <= kPrefixLength + kMarkLength || name.substr(kPrefixLength, kMarkLength) != mark) return false;
  for (std::size_t i = 0; i < kPrefixLength; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Whether fd is the file that path names now.
bool SameFile(int fd, const std::string& path) {
  struct stat mine, there;
  return ::fstat(fd, &mine) == 0 && ::stat(path.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
         mine.st_ino == there.st_ino;
}

// Removes the regular files of folder marked with mark; answers how many.
std::size_t RemoveMarked(const std::string& folder, const std::string& mark) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir))
      if (IsMarkedWith(e->d_name, mark)) names.emplace_back(e->d_name);
    ::closedir(dir);
  }
  std::size_t removed = 0;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

// The folders a lock file lists: its complete lines (a line cut by a kill is left out).
std::vector<std::string> ListedFolders(int fd) {
  std::string text;
  char buffer[4096];
  std::uint64_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (1u << 20)) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  std::vector<std::string> folders;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    if (end > start && text[start] == '/') folders.push_back(text.substr(start, end - start));
  return folders;
}

struct Marks {
  std::mutex lock;
  pid_t owner = 0;  // the process that holds lockFd
  int lockFd = -1;
  std::string lockPath;
  std::set<std::string> folders;
  ~Marks() {
    // The end of the program: its own files go, and so does its lock file. A child made by
    // fork that ends here owns none of them.
    RemoveOwnInstanceFiles();
  }
};

Marks& TheMarks() {
  static Marks marks;
  return marks;
}

}  // namespace

const std::string& InstanceMark() {
  static const std::string* const mark = new std::string(NewMark());  // lives to the end of the process
  return *mark;
}

std::string InstancesFolder() {
  std::string folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    folder = std::string(runtime) + "/pelmor";
  else
    folder = "/tmp/pelmor-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Only a real folder of this user, closed to others, is trusted with the lock files.
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077))
    return {};
  return folder;
}

DWORD MarkFolderForInstance(std::string_view folder) {
  const std::string where = Normalised(folder);
  Marks& m = TheMarks();
  std::lock_guard g(m.lock);
  if (m.owner != ::getpid()) {
    // A lock inherited through fork is the parent's: this process takes none of it.
    m.lockFd = -1;
    m.lockPath.clear();
    m.folders.clear();
    m.owner = ::getpid();
  }
  if (m.folders.count(where)) return kErrorSuccess;
  if (m.lockFd < 0) {
    const std::string instances = InstancesFolder();
    if (instances.empty()) return kErrorAccessDenied;
    const std::string path = LockPath(instances, InstanceMark());
    for (int attempt = 0; attempt < 3 && m.lockFd < 0; ++attempt) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) return Win32ErrorFromErrno(errno);
      // Another instance removing ended instances' files may have taken the new file's lock
      // and removed it between the open and the lock: then the name is made again.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, path)) {
        m.lockFd = fd;
        m.lockPath = path;
      } else {
        ::close(fd);
      }
    }
    if (m.lockFd < 0) return kErrorSharingViolation;
  }
  const std::string line = where + "\n";
  if (::write(m.lockFd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return Win32ErrorFromErrno(errno);
  m.folders.insert(where);
  return kErrorSuccess;
}

std::size_t RemoveFilesOfEndedInstances() {
  const std::string instances = InstancesFolder();
  if (instances.empty()) return 0;
  std::vector<std::string> marks;
  if (DIR* dir = ::opendir(instances.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      std::string mark = MarkOfLockName(e->d_name);
      if (!mark.empty() && mark != InstanceMark()) marks.push_back(std::move(mark));
    }
    ::closedir(dir);
  }
  std::size_t removed = 0;
  for (const std::string& mark : marks) {
    const std::string lockPath = LockPath(instances, mark);
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A running instance holds its lock: its files stay. A lock taken here is that of an
    // instance that ended, unless another instance has just removed it (then the name is gone).
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, lockPath)) {
      for (const std::string& folder : ListedFolders(fd)) removed += RemoveMarked(folder, mark);
      ::unlink(lockPath.c_str());
    }
    ::close(fd);
  }
  return removed;
}

void RemoveOwnInstanceFiles() {
  Marks& m = TheMarks();
  std::lock_guard g(m.lock);
  if (m.owner != ::getpid() || m.lockFd < 0) return;
  for (const std::string& folder : m.folders) RemoveMarked(folder, InstanceMark());
  ::unlink(m.lockPath.c_str());
  ::close(m.lockFd);
  m.lockFd = -1;
  m.lockPath.clear();
  m.folders.clear();
}

}  // namespace pelmor::win
