// The USB tree enumeration library: walks every host controller, its root hub, every external
// hub and every device on a hub port, and reports each node with its parent to a callback.
//
// The tree is read from /sys/bus/usb/devices (or the folder that the environment variable
// PELMOR_SYSFS_ROOT names): "usbN" is the root hub of bus N, "N-P" the device on its port P,
// "N-P.Q" the device on port Q of that device, and so on.
#pragma once

#include <string>

#include "platform/imagelist/imagelist.h"

#define DEVWALK_EXPORT __attribute__((visibility("default")))

namespace pelmor::devwalk {

enum USBDeviceKind { kHostController = 0, kRootHub = 1, kExternalHub = 2, kDevice = 3 };

// One node, valid for the duration of the callback that receives it (and, as a parent, of the
// callbacks of its children).
struct USBDeviceInfo {
  const USBDeviceInfo* parent = nullptr;  // null for a host controller
  int kind = kHostController;
  int address = 0;          // the device address of a hub or device on a port; 0 otherwise
  std::string name;         // see below
  std::string detail;
  unsigned short vendorId = 0;   // 0 where there is no port
  unsigned short productId = 0;
  int imageIndex = -1;           // index of the node's class icon; -1 when unknown
  std::string manufacturer;      // devices only
  std::string product;
  std::string serialNumber;
};
// Names and details by kind:
//   host controller: its description (the root hub's product text), else "HCD<bus - 1>"; the
//                    detail is the same text;
//   root hub:        "RootHub" for both;
//   external hub:    the name of the driver bound to its first interface (empty when none);
//                    detail "[Port<n>] <status> :  " followed by the name;
//   device:          the driver name, else the product text, or "<product>[<serial>]" when
//                    there is a serial number; the detail is the node's name in the tree.

class CallbackUSBDeviceInfo {
 public:
  virtual int OnDevice(const USBDeviceInfo* info) = 0;

 protected:
  ~CallbackUSBDeviceInfo() = default;
};

// The text of a port's connection status: the six names for 0 to 5, "Unknown" above.
DEVWALK_EXPORT const char* ConnectionStatusName(int status);

// Walks the tree under `root`; always 1.
DEVWALK_EXPORT int DevwalkDevicesIn(const char* root, CallbackUSBDeviceInfo* callback);

}  // namespace pelmor::devwalk

// The class image list the records' image indices point into (16 by 16 icons: 0 USB device,
// 1 hub, 2 human interface, 3 mass storage, 4 video, 5 audio). Made on the first call and kept
// until the library is unloaded; the caller must not destroy it. Null when it cannot be had.
extern "C" DEVWALK_EXPORT HIMAGELIST GetDeviceClassImageList();

// Walks the machine's tree; always 1.
extern "C" DEVWALK_EXPORT int DevwalkDevices(pelmor::devwalk::CallbackUSBDeviceInfo* callback);
