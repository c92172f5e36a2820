// One running instance per user: a lock file marks the instance, and a local socket in a private
// runtime folder carries the hand-over of a file name (or a request to come to the front) from a
// second start to the running instance.
//
// A socket address holds at most 107 bytes of path. When "<folder>/<file>" is longer, the folder
// is reached through a descriptor of it ("/proc/self/fd/<n>/<file>"), which the kernel resolves
// like the full path; the socket file still lies in the private folder. Socket file names are
// kept short (InstanceSocketPath), so the address always fits.
//
// Message from the second start: u32 magic "PLMH", u32 kind (0 raise, 1 open file), u32 length,
// then `length` bytes of an absolute UTF-8 path (at most kMaxHandOverPath, no zero bytes).
// The running instance answers one u32: nonzero when it opened a document. A peer of another
// user, or a malformed message, is disconnected without an answer.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace shell {

enum class HandOverKind : std::uint32_t { Raise = 0, OpenFile = 1 };
inline constexpr std::uint32_t kHandOverMagic = 0x484D4C50;  // "PLMH"
inline constexpr std::size_t kMaxHandOverPath = 4096;

// The per-user runtime folder: $XDG_RUNTIME_DIR/pelmor, else /tmp/pelmor-<uid>. It is created
// with mode 0700 when missing; an existing one must be a real folder owned by this user with no
// access for others, else it is refused (false, *error says why).
bool PrepareRuntimeFolder(std::string* folder, std::string* error = nullptr);

// The key of the instance called `name` whose windows are on `display` (the toolkit's name of it:
// ":0", "host:10.0", "wayland-0"): each display has an instance of its own, as each desktop
// session has. The screen of an X display name is left out (":0" and ":0.0" are one display) and
// a '/' becomes '_', so that the key stays one file name. Without a display the key is the name.
std::string InstanceKey(const std::string& name, const std::string& display);

// The instance marker: an exclusive lock on "<folder>/<name>.lock", held until Release or the
// process ends.
// The socket of the instance called `name` in `folder`: "<folder>/<name>.sock", or, for a name
// longer than kMaxSocketStem bytes, "<folder>/<16 hex digits of a hash of the name>.sock".
inline constexpr std::size_t kMaxSocketStem = 64;
std::string InstanceSocketPath(const std::string& folder, const std::string& name);

class InstanceLock {
 public:
  ~InstanceLock();
  // True when this process now holds the lock (it is the first instance).
  bool Acquire(const std::string& folder, const std::string& name);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The running instance's end of the socket. The handler runs on the server's own thread.
class InstanceServer {
 public:
  using Handler = std::function<bool(HandOverKind kind, const std::string& path)>;

  ~InstanceServer();
  // Listens on `socketPath` (a stale socket file there is replaced; call it only while holding
  // the instance lock). Only peers whose user id is `allowedUid` are heard. False when no
  // channel can be made; *error says why.
  bool Start(const std::string& socketPath, Handler handler, uid_t allowedUid, std::string* error = nullptr);
  void Stop();
  // Messages refused so far (wrong user, malformed); for tests and diagnostics.
  unsigned RefusedCount() const { return refused_.load(); }

 private:
  void Run();
  void Serve(int client);

  std::string path_;
  Handler handler_;
  uid_t allowedUid_ = 0;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
  std::atomic<unsigned> refused_{0};
};

// NoInstance: nobody listens on the socket. NoChannel: this process cannot reach the socket at
// all (*error says why).
enum class HandOverResult { NoInstance, Delivered, Refused, NoChannel };

// Sends one message to the instance listening on `socketPath`. The listener must belong to the
// calling user. `*reply` gets the instance's answer when Delivered.
HandOverResult SendToRunningInstance(const std::string& socketPath, HandOverKind kind, const std::string& path,
                                     std::uint32_t* reply = nullptr, std::string* error = nullptr);

}  // namespace shell
