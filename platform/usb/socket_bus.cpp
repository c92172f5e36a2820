#include "platform/usb/socket_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <optional>
#include <thread>

namespace pelmor::usb {

namespace {

constexpr std::uint8_t kOpInfo = 1;
constexpr std::uint8_t kOpControl = 2;
constexpr std::uint8_t kOpBulk = 3;
constexpr std::size_t kRequestSize = 16;
constexpr std::size_t kResponseSize = 8;
constexpr std::uint32_t kMaxBulk = 64u << 20;
// Extra time the client allows beyond a transfer's own time-out, for the round trip.
constexpr unsigned kRoundTripMs = 2000;
constexpr unsigned kInfoTimeoutMs = 1000;
constexpr int kLookMs = 20;  // the folder is looked at again, when it cannot be watched
constexpr const char* kPrefix = "dev-";

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool MakeAddress(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// Blocking full read or write, for the serving side. False on end of stream or error.
bool ServeIo(int fd, std::uint8_t* buf, std::size_t len, bool write) {
  while (len > 0) {
    ssize_t n = write ? ::send(fd, buf, len, MSG_NOSIGNAL) : ::recv(fd, buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// Full read or write for the client side, ended early by the deadline (Timeout), by the abort
// descriptor (Cancelled) or by the peer closing (NoDevice). *done (when given) counts the bytes
// that went, also when the transfer ended early.
Status ClientIo(int fd, int abortFd, std::uint8_t* buf, std::size_t len, bool write,
                std::chrono::steady_clock::time_point deadline, int cancelFd, std::size_t* done = nullptr) {
  if (done) *done = 0;
  while (len > 0) {
    pollfd fds[3] = {{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0}, {abortFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Status::Timeout;
    int r = ::poll(fds, cancelFd >= 0 ? 3 : 2, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Status::Error;
    if (fds[1].revents || (cancelFd >= 0 && fds[2].revents)) return Status::Cancelled;
    if (r == 0) continue;
    ssize_t n = write ? ::send(fd, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT) : ::recv(fd, buf, len, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Status::NoDevice;
    buf += n;
    len -= static_cast<std::size_t>(n);
    if (done) *done += static_cast<std::size_t>(n);
  }
  return Status::Ok;
}

int Connect(const std::filesystem::path& path) {
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The answer to one request as it comes in: its head, then its IN data.
struct Answer {
  std::uint8_t head[kResponseSize] = {};
  std::size_t headGot = 0;
  std::uint32_t dataLeft = 0;  // IN data not read yet, once the head is in
  bool malformed = false;      // an unknown status, or more data than asked for
  bool headIn() const { return headGot == kResponseSize; }
  Status status() const { return static_cast<Status>(head[0]); }
};

// Reads on at `answer`: the rest of its head, then IN data into `out` (no more than it holds);
// *got counts the data bytes put there, also when the read ends early. A head with an unknown
// status, or announcing more than `most` bytes, is an Error.
Status ReadAnswer(int fd, int abortFd, int cancelFd, std::chrono::steady_clock::time_point deadline, Answer& answer,
                  std::span<std::uint8_t> out, std::uint32_t most, std::size_t* got) {
  *got = 0;
  if (!answer.headIn()) {
    std::size_t n = 0;
    const Status st = ClientIo(fd, abortFd, answer.head + answer.headGot, kResponseSize - answer.headGot, false,
                               deadline, cancelFd, &n);
    answer.headGot += n;
    if (st != Status::Ok) return st;
    answer.dataLeft = Get32(answer.head + 4);
    answer.malformed = answer.head[0] > static_cast<std::uint8_t>(Status::Error) || answer.dataLeft > most;
    if (answer.malformed) return Status::Error;
  }
  const std::size_t want = std::min<std::size_t>(answer.dataLeft, out.size());
  const Status st = ClientIo(fd, abortFd, out.data(), want, false, deadline, cancelFd, got);
  answer.dataLeft -= static_cast<std::uint32_t>(*got);
  return st;
}

// How far one exchange came: whether the whole request went, and its answer as far as it came.
struct Progress {
  bool sent = false;
  Answer answer;
  bool InStep() const { return sent && answer.headIn() && !answer.malformed && answer.dataLeft == 0; }
};

// One request on a connection; `data` is sent for OUT stages and filled for IN stages (or, with
// `extra`, the IN data goes there). An exchange that ends early answers the IN bytes already put
// into `data` as transferred; `progress` tells whether the connection can carry the next request.
TransferResult Exchange(int fd, int abortFd, std::uint8_t op, std::uint8_t typeOrEndpoint, std::uint8_t request,
                        std::uint16_t value, std::uint16_t index, std::span<std::uint8_t> data, bool in,
                        unsigned timeoutMs, std::vector<std::uint8_t>* extra, int cancelFd, Progress& progress) {
  progress = Progress{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs + kRoundTripMs);
  std::uint8_t head[kRequestSize] = {op, typeOrEndpoint, request, 0};
  Put16(head + 4, value);
  Put16(head + 6, index);
  Put32(head + 8, static_cast<std::uint32_t>(data.size()));
  Put32(head + 12, timeoutMs);
  Status st = ClientIo(fd, abortFd, head, sizeof head, true, deadline, cancelFd);
  if (st == Status::Ok && !in && !data.empty()) st = ClientIo(fd, abortFd, data.data(), data.size(), true, deadline, cancelFd);
  if (st != Status::Ok) return {st, 0};
  progress.sent = true;
  Answer& answer = progress.answer;
  std::size_t got = 0;
  if (!in || extra) {
    // The head alone: an OUT answer counts the bytes taken, an `extra` answer is read whole below.
    st = ReadAnswer(fd, abortFd, cancelFd, deadline, answer, {}, in ? 4096 : static_cast<std::uint32_t>(data.size()),
                    &got);
    if (st != Status::Ok) return {st, 0};
    const std::uint32_t transferred = answer.dataLeft;
    if (!in) {
      answer.dataLeft = 0;
      return {answer.status(), transferred};
    }
    extra->resize(transferred);
    st = ReadAnswer(fd, abortFd, cancelFd, deadline, answer, *extra, 0, &got);
    if (st != Status::Ok) return {st, 0};
    return {answer.status(), transferred};
  }
  st = ReadAnswer(fd, abortFd, cancelFd, deadline, answer, data, static_cast<std::uint32_t>(data.size()), &got);
  return {st == Status::Ok ? answer.status() : st, got};
}

bool SessionFromName(const std::string& name, std::uint64_t& session) {
  if (name.rfind(kPrefix, 0) != 0 || name.size() == std::strlen(kPrefix) || name.size() > 24) return false;
  std::uint64_t v = 0;
  for (char c : name.substr(std::strlen(kPrefix))) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  session = v;
  return v != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Host side

struct SocketBusHost::Impl {
  struct Published {
    int listenFd = -1;
    std::filesystem::path path;
    std::thread acceptor;
  };

  EmulatedBus& bus;
  std::filesystem::path folder;
  std::mutex mutex;
  std::map<std::uint64_t, Published> published;
  std::list<std::thread> servers;
  std::list<int> connections;  // open connection descriptors, shut down at the end
  bool closing = false;

  Impl(EmulatedBus& b, std::filesystem::path f) : bus(b), folder(std::move(f)) {}

  void Publish(const DeviceInfo& info) {
    std::lock_guard lock(mutex);
    if (closing || published.count(info.session)) return;
    const auto finalPath = folder / (kPrefix + std::to_string(info.session));
    const auto tempPath = folder / ("tmp-" + std::to_string(info.session));
    sockaddr_un addr;
    if (!MakeAddress(finalPath, addr) || !MakeAddress(tempPath, addr)) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::unlink(tempPath.c_str());
    // Bound and listening under a temporary name first, so that a reader never finds a socket
    // that refuses connections.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::rename(tempPath.c_str(), finalPath.c_str()) != 0) {
      ::unlink(tempPath.c_str());
      ::close(fd);
      return;
    }
    Published& p = published[info.session];
    p.listenFd = fd;
    p.path = finalPath;
    p.acceptor = std::thread([this, fd, info] { Accept(fd, info); });
  }

  void Unpublish(std::uint64_t session) {
    Published p;
    {
      std::lock_guard lock(mutex);
      auto it = published.find(session);
      if (it == published.end()) return;
      p = std::move(it->second);
      published.erase(it);
    }
    ::unlink(p.path.c_str());
    ::shutdown(p.listenFd, SHUT_RDWR);
    if (p.acceptor.joinable()) p.acceptor.join();
    ::close(p.listenFd);
  }

  void Accept(int listenFd, DeviceInfo info) {
    for (;;) {
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::lock_guard lock(mutex);
      if (closing) {
        ::close(fd);
        return;
      }
      connections.push_back(fd);
      servers.emplace_back([this, fd, info] { Serve(fd, info); });
    }
  }

  void Serve(int fd, DeviceInfo info) {
    Status openStatus = Status::Ok;
    auto handle = bus.Open(info, &openStatus);
    std::vector<std::uint8_t> buf;
    for (;;) {
      std::uint8_t head[kRequestSize];
      if (!ServeIo(fd, head, sizeof head, false)) break;
      const std::uint8_t op = head[0];
      const std::uint32_t length = Get32(head + 8);
      const unsigned timeoutMs = Get32(head + 12);
      std::uint8_t resp[kResponseSize] = {};
      if (op == kOpInfo) {
        std::string payload(4, '\0');
        Put16(reinterpret_cast<std::uint8_t*>(payload.data()), info.id.vendor);
        Put16(reinterpret_cast<std::uint8_t*>(payload.data()) + 2, info.id.product);
        payload += info.path;
        resp[0] = static_cast<std::uint8_t>(Status::Ok);
        Put32(resp + 4, static_cast<std::uint32_t>(payload.size()));
        if (!ServeIo(fd, resp, sizeof resp, true) ||
            !ServeIo(fd, reinterpret_cast<std::uint8_t*>(payload.data()), payload.size(), true))
          break;
        continue;
      }
      if ((op != kOpControl && op != kOpBulk) || (op == kOpControl && length > 0xFFFF) || length > kMaxBulk) break;
      const bool in = (head[1] & 0x80) != 0;
      buf.assign(length, 0);
      if (!in && length > 0 && !ServeIo(fd, buf.data(), length, false)) break;
      TransferResult r{Status::NoDevice, 0};
      if (handle) {
        r = op == kOpControl ? handle->Control(head[1], head[2], Get16(head + 4), Get16(head + 6), buf, timeoutMs)
                             : handle->Bulk(head[1], buf, timeoutMs);
      } else {
        r.status = openStatus;
      }
      if (r.transferred > length) r.transferred = length;
      resp[0] = static_cast<std::uint8_t>(r.status);
      Put32(resp + 4, static_cast<std::uint32_t>(r.transferred));
      if (!ServeIo(fd, resp, sizeof resp, true)) break;
      if (in && r.transferred > 0 && !ServeIo(fd, buf.data(), r.transferred, true)) break;
    }
    std::lock_guard lock(mutex);
    connections.remove(fd);
    ::close(fd);
  }
};

SocketBusHost::SocketBusHost(EmulatedBus& bus, std::filesystem::path folder)
    : impl_(std::make_unique<Impl>(bus, std::move(folder))) {
  bus.WatchHotplug(UsbId{}, [this](HotplugEvent event, const DeviceInfo& info) {
    if (event == HotplugEvent::Arrived)
      impl_->Publish(info);
    else
      impl_->Unpublish(info.session);
  });
  for (const auto& info : bus.ListDevices()) impl_->Publish(info);
}

SocketBusHost::~SocketBusHost() {
  impl_->bus.StopHotplug();
  std::vector<std::uint64_t> sessions;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closing = true;
    for (auto& [session, p] : impl_->published) sessions.push_back(session);
  }
  for (auto session : sessions) impl_->Unpublish(session);
  impl_->bus.AbortTransfers();
  std::list<std::thread> servers;
  {
    std::lock_guard lock(impl_->mutex);
    for (int fd : impl_->connections) ::shutdown(fd, SHUT_RDWR);
    servers.swap(impl_->servers);
  }
  for (auto& t : servers) t.join();
}

const std::filesystem::path& SocketBusHost::folder() const { return impl_->folder; }

// ---------------------------------------------------------------------------------------------
// Client side

namespace {

class SocketBackend;

class SocketHandle final : public DeviceHandle {
 public:
  SocketHandle(int fd, int abortFd, DeviceInfo info, std::filesystem::path socketPath)
      : fd_(fd), abortFd_(abortFd), cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), info_(std::move(info)),
        socketPath_(std::move(socketPath)) {}
  ~SocketHandle() override {
    if (fd_ >= 0) ::close(fd_);
    if (owedFd_ >= 0) ::close(owedFd_);
    if (cancelFd_ >= 0) ::close(cancelFd_);
  }
  const DeviceInfo& Info() const override { return info_; }

  TransferResult Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                         std::span<std::uint8_t> data, unsigned timeoutMs) override {
    if (data.size() > 0xFFFF) return {Status::Error, 0};
    return Run(kOpControl, requestType, request, value, index, data, (requestType & 0x80) != 0, timeoutMs);
  }
  TransferResult Bulk(std::uint8_t endpoint, std::span<std::uint8_t> data, unsigned timeoutMs) override {
    if (data.size() > kMaxBulk) return {Status::Error, 0};
    return Run(kOpBulk, endpoint, 0, 0, 0, data, (endpoint & 0x80) != 0, timeoutMs);
  }
  void CancelTransfers() override {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(cancelFd_, &one, sizeof one);
  }

 private:
  // Transfers of several threads take turns on the one connection.
  TransferResult Run(std::uint8_t op, std::uint8_t a, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                     std::span<std::uint8_t> data, bool in, unsigned timeoutMs) {
    std::lock_guard lock(mutex_);
    if (broken_) return {broken_status_, 0};
    std::uint64_t stale;
    while (::read(cancelFd_, &stale, sizeof stale) > 0) {
    }  // a cancel before this transfer began is not for it
    const bool bulkIn = op == kOpBulk && in;
    if (bulkIn && owedFd_ >= 0 && a == owedEndpoint_) {
      if (auto r = CollectOwed(data, timeoutMs)) return *r;
    }
    if (fd_ < 0) {
      // The previous transfer was given up half way: go on over a new connection.
      fd_ = Connect(socketPath_);
      if (fd_ < 0) return Break(Status::NoDevice);
    }
    Progress progress;
    auto r = Exchange(fd_, abortFd_, op, a, request, value, index, data, in, timeoutMs, nullptr, cancelFd_, progress);
    if (progress.InStep()) return r;
    // A request left half way leaves the stream out of step: no later request may use it. A
    // cancel, or an answer later than the time allowed (a host busy or paused), ends only this
    // transfer: the next one goes on over a new connection.
    if ((r.status == Status::Cancelled || r.status == Status::Timeout) && !Aborted()) {
      if (bulkIn && progress.sent && owedFd_ < 0) {
        // The device may have taken the bytes of this read already: its answer stays owed on
        // this connection, for the next read of the endpoint to take.
        owedFd_ = fd_;
        owedEndpoint_ = a;
        owed_ = progress.answer;
      } else {
        ::close(fd_);
      }
      fd_ = -1;
      return r;
    }
    Break(r.status == Status::Ok ? Status::Error : r.status);
    return r;
  }

  // Reads the answer owed to an earlier read of the endpoint into `data`: those bytes left the
  // device before any that a new request would bring. Nothing when the owed answer, now in
  // whole, carried no data (the new request goes out); else this transfer's answer.
  std::optional<TransferResult> CollectOwed(std::span<std::uint8_t> data, unsigned timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs + kRoundTripMs);
    std::size_t got = 0;
    const Status st = ReadAnswer(owedFd_, abortFd_, cancelFd_, deadline, owed_, data, kMaxBulk, &got);
    if (st != Status::Ok) {
      if ((st == Status::Cancelled || st == Status::Timeout) && !Aborted()) return TransferResult{st, got};
      ::close(owedFd_);
      owedFd_ = -1;
      Break(st);
      return TransferResult{st, got};
    }
    const Status answered = owed_.status();
    if (owed_.dataLeft == 0) {
      // In whole: the connection is in step again.
      if (fd_ < 0)
        fd_ = owedFd_;
      else
        ::close(owedFd_);
      owedFd_ = -1;
    }
    if (got == 0) return std::nullopt;
    return TransferResult{answered, got};
  }

  TransferResult Break(Status status) {
    broken_ = true;
    broken_status_ = status;
    return {status, 0};
  }

  bool Aborted() const {
    pollfd p{abortFd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
  }

  std::mutex mutex_;
  int fd_;
  int abortFd_;
  int cancelFd_;
  DeviceInfo info_;
  std::filesystem::path socketPath_;
  bool broken_ = false;
  Status broken_status_ = Status::Error;
  // A read given up before its answer came in whole, and what of that answer was read.
  int owedFd_ = -1;
  std::uint8_t owedEndpoint_ = 0;
  Answer owed_;
};

class SocketBackend final : public Backend {
 public:
  SocketBackend(std::filesystem::path folder, int abortFd, int stopFd)
      : folder_(std::move(folder)), abortFd_(abortFd), stopFd_(stopFd) {}
  ~SocketBackend() override {
    StopHotplug();
    ::close(abortFd_);
    ::close(stopFd_);
  }

  std::vector<DeviceInfo> ListDevices() override {
    std::vector<DeviceInfo> out;
    for (auto& [name, session] : Names()) {
      DeviceInfo info;
      if (Query(name, session, info)) out.push_back(info);
    }
    return out;
  }

  std::unique_ptr<DeviceHandle> Open(const DeviceInfo& device, Status* status) override {
    auto path = folder_ / (kPrefix + std::to_string(device.session));
    int fd = Connect(path);
    if (fd < 0) {
      if (status) *status = Status::NoDevice;
      return nullptr;
    }
    if (status) *status = Status::Ok;
    return std::make_unique<SocketHandle>(fd, abortFd_, device, path);
  }

  bool WatchHotplug(UsbId filter, HotplugCallback callback) override {
    StopHotplug();
    std::lock_guard lock(watchMutex_);
    watcher_ = std::thread([this, filter, cb = std::move(callback)] { Watch(filter, cb); });
    return true;
  }

  void StopHotplug() override {
    std::thread t;
    {
      std::lock_guard lock(watchMutex_);
      t = std::move(watcher_);
    }
    if (!t.joinable()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
    t.join();
    while (::read(stopFd_, &one, sizeof one) > 0) {
    }  // the next watcher starts unstopped
  }

  void AbortTransfers() override {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(abortFd_, &one, sizeof one);
  }

 private:
  std::map<std::string, std::uint64_t> Names() {
    std::map<std::string, std::uint64_t> names;
    if (DIR* dir = ::opendir(folder_.c_str())) {
      while (dirent* e = ::readdir(dir)) {
        std::uint64_t session;
        if (SessionFromName(e->d_name, session)) names[e->d_name] = session;
      }
      ::closedir(dir);
    }
    return names;
  }

  bool Query(const std::string& name, std::uint64_t session, DeviceInfo& info) {
    int fd = Connect(folder_ / name);
    if (fd < 0) return false;
    std::vector<std::uint8_t> payload;
    Progress progress;
    auto r = Exchange(fd, abortFd_, kOpInfo, 0x80, 0, 0, 0, {}, true, kInfoTimeoutMs, &payload, -1, progress);
    ::close(fd);
    if (!r.ok() || payload.size() < 4) return false;
    info.session = session;
    info.id = UsbId{Get16(payload.data()), Get16(payload.data() + 2)};
    info.path.assign(payload.begin() + 4, payload.end());
    return true;
  }

  // The folder is looked at again when it changes (the system tells through inotify, so an idle
  // program does not wake), and every 20 ms while a socket present did not answer yet or when
  // the system cannot tell.
  void Watch(UsbId filter, const HotplugCallback& callback) {
    int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify >= 0 &&
        ::inotify_add_watch(notify, folder_.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
      ::close(notify);
      notify = -1;
    }
    std::map<std::string, DeviceInfo> known;
    for (;;) {
      bool unanswered = false;
      auto names = Names();
      for (auto it = known.begin(); it != known.end();) {
        if (!names.count(it->first)) {
          if (filter.vendor == 0 || filter == it->second.id) callback(HotplugEvent::Left, it->second);
          it = known.erase(it);
        } else {
          ++it;
        }
      }
      for (auto& [name, session] : names) {
        if (known.count(name)) continue;
        DeviceInfo info;
        if (!Query(name, session, info)) {  // gone already, or not ready: next round
          unanswered = true;
          continue;
        }
        known[name] = info;
        if (filter.vendor == 0 || filter == info.id) callback(HotplugEvent::Arrived, info);
      }
      pollfd fds[2] = {{stopFd_, POLLIN, 0}, {notify, POLLIN, 0}};
      const int r = ::poll(fds, notify >= 0 ? 2 : 1, notify < 0 || unanswered ? kLookMs : -1);
      if (r < 0 && errno != EINTR) break;
      if (fds[0].revents) break;
      if (notify >= 0 && fds[1].revents) {
        alignas(inotify_event) char events[4096];
        while (::read(notify, events, sizeof events) > 0) {
        }
      }
    }
    if (notify >= 0) ::close(notify);
  }

  std::filesystem::path folder_;
  int abortFd_;
  int stopFd_;  // ends the watcher
  std::mutex watchMutex_;
  std::thread watcher_;
};

}  // namespace

std::unique_ptr<Backend> CreateSocketBusBackend(const std::filesystem::path& folder, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Backend> {
    if (error) *error = why;
    return nullptr;
  };
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("not a folder: " + folder.string());
  if (st.st_uid != ::geteuid()) return fail("folder not owned by this user: " + folder.string());
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return fail("folder writable by others: " + folder.string());
  sockaddr_un addr;
  if (!MakeAddress(folder / "dev-18446744073709551615", addr)) return fail("folder path too long");
  int abortFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (abortFd < 0) return fail(std::strerror(errno));
  int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    const std::string why = std::strerror(errno);
    ::close(abortFd);
    return fail(why);
  }
  return std::make_unique<SocketBackend>(folder, abortFd, stopFd);
}

}  // namespace pelmor::usb
