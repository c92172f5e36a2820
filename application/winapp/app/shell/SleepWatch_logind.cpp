// The login manager's side of the sleep watch: its "PrepareForSleep" signal, its delay locks
// on sleeping ("Inhibit" of "sleep" with the mode "delay") and its locks on going idle ("Inhibit"
// of "idle" with the mode "block"), each held as an open file descriptor.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "application/winapp/app/shell/SleepWatch.h"

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";
constexpr int kCallTimeoutMs = 2000;

class LoginManagerBus final : public SleepBus {
 public:
  LoginManagerBus(GDBusConnection* connection, std::function<void(bool)> onPrepare)
      : connection_(connection), onPrepare_(std::move(onPrepare)) {
    // The signal is delivered through the main context of the subscribing thread: the UI thread.
    subscription_ = g_dbus_connection_signal_subscribe(connection_, kService, kInterface, "PrepareForSleep", kPath,
                                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &LoginManagerBus::OnSignal,
                                                       this, nullptr);
  }
  ~LoginManagerBus() override {
    ReleaseDelayLock();
    ReleaseIdleLock();
    if (subscription_) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    g_object_unref(connection_);
  }

  bool TakeDelayLock() override { return Inhibit("sleep", "delay", &delayFd_); }
  void ReleaseDelayLock() override { Release(&delayFd_); }
  bool TakeIdleLock() override { return Inhibit("idle", "block", &idleFd_); }
  void ReleaseIdleLock() override { Release(&idleFd_); }

 private:
  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean sleeping = FALSE;
    g_variant_get(parameters, "(b)", &sleeping);
    auto* bus = static_cast<LoginManagerBus*>(self);
    if (bus->onPrepare_) bus->onPrepare_(sleeping != FALSE);
  }

  bool Inhibit(const char* what, const char* mode, int* fd) {
    if (*fd >= 0) return true;
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection_, kService, kPath, kInterface, "Inhibit",
        g_variant_new("(ssss)", what, "Pelmor", "A capture is running", mode), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
    if (!reply) {
      g_clear_error(&error);
      if (fds) g_object_unref(fds);
      return false;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (fds) {
      *fd = g_unix_fd_list_get(fds, index, nullptr);
      g_object_unref(fds);
    }
    return *fd >= 0;
  }

  static void Release(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }

  GDBusConnection* connection_;
  std::function<void(bool)> onPrepare_;
  guint subscription_ = 0;
  int delayFd_ = -1;
  int idleFd_ = -1;
};

}  // namespace

std::unique_ptr<SleepBus> ConnectLoginManager(std::function<void(bool sleeping)> onPrepare) {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!connection) {
    // No system bus (a container, a test display): the watch is simply not there.
    g_clear_error(&error);
    return nullptr;
  }
  return std::make_unique<LoginManagerBus>(connection, std::move(onPrepare));
}
