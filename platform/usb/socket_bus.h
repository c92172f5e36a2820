// The emulated bus seen from another process, through a socket folder.
//
// `SocketBusHost` publishes the devices of an EmulatedBus in a folder: one UNIX stream socket
// "dev-<session>" per attached device, created on arrival and removed on removal.
// `SocketBusBackend` is a Backend over such a folder: the sockets present are the devices
// present, a socket that appears or disappears is an arrival or a removal (the folder is watched
// for changes), and each opened device is one connection on which the transfers travel.
//
// The folder must belong to the user of the process that reads it and must not be writable by
// group or others; the backend refuses any other folder.
//
// Wire format (little-endian), one request at a time per connection:
//   request:  u8 op (1 info, 2 control, 3 bulk), u8 requestType or endpoint, u8 request, u8 0,
//             u16 value, u16 index, u32 length, u32 time-out in ms, then the OUT data
//   response: u8 status, u8[3] 0, u32 transferred, then the IN data (transferred bytes);
//             for info: u16 vendor, u16 product, then the path as the rest of the IN data
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/usb/emulated_bus.h"

namespace pelmor::usb {

class SocketBusHost {
 public:
  // Publishes the devices of `bus` (those attached now and later) in `folder`, which must exist.
  SocketBusHost(EmulatedBus& bus, std::filesystem::path folder);
  // Removes every socket, aborts the bus's transfers and waits for the serving threads.
  ~SocketBusHost();
  SocketBusHost(const SocketBusHost&) = delete;
  SocketBusHost& operator=(const SocketBusHost&) = delete;

  const std::filesystem::path& folder() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Null with *error set when the folder is missing, not owned by this process's user, or writable
// by group or others.
std::unique_ptr<Backend> CreateSocketBusBackend(const std::filesystem::path& folder, std::string* error);

}  // namespace pelmor::usb
