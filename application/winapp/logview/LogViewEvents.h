// Events the log view takes from the class-setting dialog: a device chosen for an address
// ("__Kt_NotifyClassInfo__") and the question for the speed of the device at an address
// ("__Kt_QueryDeviceSpeed__"). They are sent (processed at once) to the view and carry their
// answer back; the device travels as a counted reference.
#pragma once

#include <wx/event.h>

#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "platform/com/comptr.h"

class ClassInfoEvent : public wxEvent {
 public:
  ClassInfoEvent(BYTE address = 0, UsbDB::IUsbDevice* device = nullptr);
  wxEvent* Clone() const override { return new ClassInfoEvent(*this); }
  BYTE address;
  ComPtr<UsbDB::IUsbDevice> device;
  int result = 0;  // 1 when the view's scanner took the device
};
wxDECLARE_EVENT(EVT_NOTIFY_CLASS_INFO, ClassInfoEvent);

class DeviceSpeedEvent : public wxEvent {
 public:
  explicit DeviceSpeedEvent(BYTE address = 0);
  wxEvent* Clone() const override { return new DeviceSpeedEvent(*this); }
  BYTE address;
  int speed = -1;  // the device's speed value, -1 when unknown
};
wxDECLARE_EVENT(EVT_QUERY_DEVICE_SPEED, DeviceSpeedEvent);

// The names under which the view also takes these requests as registered messages.
struct InteractionMessages {
  UINT notifyClassInfo;   // "__Kt_NotifyClassInfo__"
  UINT queryDeviceSpeed;  // "__Kt_QueryDeviceSpeed__"
  UINT checkSetupDetail;  // "_KT_CheckSetupDetail_"
};
const InteractionMessages& GetInteractionMessages();
