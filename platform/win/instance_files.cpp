// The instance's mark on its temporary files, its lock file, and the removal of what ended
// instances left behind.
#include "platform/win/instance_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The folder, made private (0700) when missing, with its missing parents when withParents;
// empty unless it is a real folder of this user, closed to others: only such a folder is
// trusted with lock files.
std::string PrivateFolder(const std::string& folder, bool withParents) {
  if (withParents)
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
      ::mkdir(folder.substr(0, slash).c_str(), 0700);  // a parent that is there already stays as it is
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077))
    return {};
  return folder;
}

// Opens and locks (flock) the lock file path, made when missing; the descriptor, or -1 with
// errno set (EWOULDBLOCK when another process holds the name).
int TakeLock(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    // Another instance removing ended instances' files may have taken the new file's lock
    // and removed it between the open and the lock: then the name is made again.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, path)) return fd;
    ::close(fd);
  }
  errno = EWOULDBLOCK;
  return -1;
}

bool AppendLine(int fd, const std::string& line) {
  return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

struct Marks {
  std::mutex lock;
  pid_t owner = 0;  // the process that holds lockFd and keepFd
  int lockFd = -1;
  std::string lockPath;
  int keepFd = -1;  // the copy in the state folder; -1 when that folder is not usable
  std::string keepPath;
  std::set<std::string> folders;
  // Removes the copy of the lock file and lets it go.
  void DropCopy() {
    if (keepFd < 0) return;
    ::unlink(keepPath.c_str());
    ::close(keepFd);
    keepFd = -1;
    keepPath.clear();
  }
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
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    return PrivateFolder(std::string(runtime) + "/pelmor", false);
  return PrivateFolder("/tmp/pelmor-" + std::to_string(::getuid()), false);
}

std::string KeptInstancesFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
    return PrivateFolder(std::string(state) + "/pelmor", true);
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return PrivateFolder(std::string(home) + "/.local/state/pelmor", true);
  return {};
}

DWORD MarkFolderForInstance(std::string_view folder) {
  const std::string where = Normalised(folder);
  Marks& m = TheMarks();
  std::lock_guard g(m.lock);
  if (m.owner != ::getpid()) {
    // A lock inherited through fork is the parent's: this process takes none of it.
    m.lockFd = -1;
    m.lockPath.clear();
    m.keepFd = -1;
    m.keepPath.clear();
    m.folders.clear();
    m.owner = ::getpid();
  }
  if (m.folders.count(where)) return kErrorSuccess;
  if (m.lockFd < 0) {
    const std::string instances = InstancesFolder();
    if (instances.empty()) return kErrorAccessDenied;
    const std::string path = LockPath(instances, InstanceMark());
    m.lockFd = TakeLock(path);
    if (m.lockFd < 0) return errno == EWOULDBLOCK ? kErrorSharingViolation : Win32ErrorFromErrno(errno);
    m.lockPath = path;
    // The copy in the state folder outlives an emptied runtime folder (logout, reboot). It is
    // taken after the first lock, so that whoever finds the copy also finds the first one held.
    // Without it the instance still runs; only a kill followed by a logout then leaves files.
    if (const std::string kept = KeptInstancesFolder(); !kept.empty()) {
      const std::string keepPath = LockPath(kept, InstanceMark());
      m.keepFd = TakeLock(keepPath);
      if (m.keepFd >= 0) m.keepPath = keepPath;
    }
  }
  const std::string line = where + "\n";
  if (!AppendLine(m.lockFd, line)) return Win32ErrorFromErrno(errno);
  // The copy is a help, not a need: one that cannot be written goes, and the lock file serves alone.
  if (m.keepFd >= 0 && !AppendLine(m.keepFd, line)) m.DropCopy();
  m.folders.insert(where);
  return kErrorSuccess;
}

std::size_t RemoveFilesOfEndedInstances() {
  // An instance's record is in the instances folder and, as a copy, in the state folder; either
  // may be missing (the runtime folder emptied, or no state folder to use).
  std::vector<std::string> folders;
  for (std::string folder : {InstancesFolder(), KeptInstancesFolder()})
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(std::move(folder));
  std::set<std::string> marks;
  for (const std::string& folder : folders)
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (const dirent* e = ::readdir(dir)) {
        std::string mark = MarkOfLockName(e->d_name);
        if (!mark.empty() && mark != InstanceMark()) marks.insert(std::move(mark));
      }
      ::closedir(dir);
    }
  std::size_t removed = 0;
  for (const std::string& mark : marks) {
    // A running instance holds its locks: its files stay. A lock taken here is that of an
    // instance that ended, unless another instance has just removed it (then the name is gone).
    struct Record {
      int fd;
      std::string path;
    };
    std::vector<Record> ended;
    bool running = false;
    for (const std::string& folder : folders) {
      const std::string path = LockPath(folder, mark);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) running = true;
      if (!running && SameFile(fd, path))
        ended.push_back({fd, path});
      else
        ::close(fd);
    }
    if (!running) {
      std::set<std::string> listed;
      for (const Record& r : ended)
        for (std::string& folder : ListedFolders(r.fd)) listed.insert(std::move(folder));
      for (const std::string& folder : listed) removed += RemoveMarked(folder, mark);
      for (const Record& r : ended) ::unlink(r.path.c_str());
    }
    for (const Record& r : ended) ::close(r.fd);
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
  m.DropCopy();
  m.folders.clear();
}

}  // namespace pelmor::win
