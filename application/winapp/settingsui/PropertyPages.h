// The pages of the capture settings dialog and the contract between the dialog and its pages.
//
// Each page is a counted object whose window is a child panel of the dialog; the dialog drives a
// page only through its interfaces. When the last outside reference to a page's control
// interface goes, the page destroys its window; the window holds a reference on its own object
// until it is gone. QueryInterface on any of these parts answers E_NOINTERFACE: parts are handed
// out by their creators, never looked up.
//
// The pages learn which capture device is selected only from the port page's
// IGetPortDescription, and report a user's change of a named set only through IChangeNotify.
#pragma once

#include <wx/gdicmn.h>
#include <wx/window.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "application/winapp/settings/CaptureSettings.h"
#include "application/winapp/settings/TotalSetting.h"
#include "application/winapp/usbdb/items/AddrEndpBitmap.h"
#include "platform/com/comptr.h"
#include "plugins/shared/sdk/LogDevice.h"

// ---- the capture devices the port page offers ----

// One capture device as the pages see it: a copy made when the port page fills its list.
struct PortDeviceEntry {
  std::int32_t kind = 11;  // 10: a unit of a log-device plug-in; 11: no device
  std::string deviceTypeName;
  std::string devicePath;
  std::string displayName;
  pelmor::sdk::LogDeviceCaps caps{};
  CaptureOptions options{};
};
inline constexpr std::int32_t kPortDeviceKindPlugin = 10;

// Lists the capture devices now attached, completed from the capture settings in force. The
// port page calls it each time it fills its list and keeps its own copies.
using PortDeviceSource = std::function<std::vector<PortDeviceEntry>()>;

// ---- interfaces ----

struct ILogPropertyPageControl : IUnknown {
  // Moves the page onto `place` when given, then shows or hides it; answers whether the page
  // was visible before.
  virtual bool Show(bool show, const wxRect* place) = 0;
  virtual bool GetWindowRect(wxRect* out) = 0;

 protected:
  ~ILogPropertyPageControl() = default;
};

// A page that edits one named set.
struct ILogPropertyPageControlEx : ILogPropertyPageControl {
  // Writes the set's name and makes it the page's window text; false without a window.
  virtual bool SetName(const char* name) = 0;
  // The page's window text (kept until the next call); null without a window.
  virtual const char* GetName() = 0;
  // Appends the set's element to its parent element (a new set becomes part of the document).
  virtual bool InsertNode() = 0;
  // Removes the set's element from its parent element.
  virtual bool RemoveNode() = 0;
  // Data exchange: loading (false) or saving (true); false when a value was refused.
  virtual bool UpdateData(bool save) = 0;

 protected:
  ~ILogPropertyPageControlEx() = default;
};

struct ILogPropertyPageControl4RtFilter : ILogPropertyPageControlEx {
 protected:
  ~ILogPropertyPageControl4RtFilter() = default;
};

struct ILogPropertyPageControl4Trigger : ILogPropertyPageControlEx {
  // out[0] StartOnTrigger, out[1] StopOnTrigger of the set.
  virtual bool GetStartStop(int out[2]) = 0;
  virtual bool SetStartStop(const int in[2]) = 0;
  virtual bool EnableStopOnTrigger(bool enable) = 0;
  virtual wxWindow* GetWnd() = 0;

 protected:
  ~ILogPropertyPageControl4Trigger() = default;
};

struct IGetPortDescription : IUnknown {
  // The entry of the device selected on the port page; null when none is. Valid until the
  // port page fills its list again (each time it is shown).
  virtual PortDeviceEntry* GetSelectedPort() = 0;

 protected:
  ~IGetPortDescription() = default;
};

struct IChangeNotify : IUnknown {
  // A set page reports that the user changed its set; false when nobody listens any more.
  virtual bool Notify() = 0;

 protected:
  ~IChangeNotify() = default;
};

struct IMediator : IUnknown {
  virtual bool GetChangeNotify(IChangeNotify** out) = 0;
  // Forgets the reaction: later reports answer false.
  virtual void Detach() = 0;

 protected:
  ~IMediator() = default;
};

// The log-operation page as the dialog also sees it.
struct ILogOpSettingPage : ILogPropertyPageControl {
  // Checks 1147 when the node asks for mixed capture, the box is clear and the device can.
  virtual void SyncMixedCheck() = 0;
  // The self-filtering value the page holds (taken back by the dialog at OK).
  virtual int SelfFiltering() = 0;

 protected:
  ~ILogOpSettingPage() = default;
};

// A mediator whose notifier runs `reaction` until detached. One reference for the caller.
bool CreateChangeNotifyMediator(std::function<void()> reaction, IMediator** out);

// ---- capability tests of the selected port ----

// Whether the selected device takes trigger conditions (never in edition 2; true when none is
// selected).
bool PortHasTriggerCapability(const PortDeviceEntry* entry);
// The selected device can record USB traffic and VBUS samples together (capability byte 9).
bool PortDescriptionFlag17Set(IGetPortDescription* port);
// The selected device can trigger on VBUS levels (capability byte 10).
bool PortDescriptionFlag18Set(IGetPortDescription* port);

// ---- creators ----
// Each answers the page's control interface (one reference for the caller) and its window, made
// hidden as a child of the parent; false, and nothing left behind, when the template cannot be
// made.

inline constexpr UINT kTemplatePortPage = 157;
inline constexpr UINT kTemplateTemporaryPage = 168;
inline constexpr UINT kTemplateLogOpPage = 228;
inline constexpr UINT kTemplateRtFilterPage = 253;
inline constexpr UINT kTemplateVbusPage = 358;

bool CreatePortSettingPage(ILogPropertyPageControl** out, wxWindow** wnd, UINT templateId, wxWindow* parent,
                           PortDeviceSource devices, const ComPtr<TotalSetting::Config>& config,
                           IGetPortDescription** port);
bool CreateLogOpSettingPage(ILogOpSettingPage** out, wxWindow** wnd, UINT templateId, wxWindow* parent,
                            const ComPtr<IGetPortDescription>& port,
                            const ComPtr<TotalSetting::LogOpSetting>& node, int selfFiltering);
bool CreateVbusSettingPage(ILogPropertyPageControl** out, wxWindow** wnd, UINT templateId, wxWindow* parent,
                           const ComPtr<IGetPortDescription>& port,
                           const ComPtr<TotalSetting::LogOpSetting>& node);
bool CreateTemporarySettingPage(ILogPropertyPageControl** out, wxWindow** wnd, UINT templateId,
                                wxWindow* parent, const ComPtr<TotalSetting::TemporarySetting>& node);
bool CreateRTFilterSettingPage(ILogPropertyPageControl4RtFilter** out, wxWindow** wnd, UINT templateId,
                               wxWindow* parent, const ComPtr<IGetPortDescription>& port,
                               const ComPtr<IChangeNotify>& notify,
                               const ComPtr<TotalSetting::RTFilter::Setting>& set);
// A trigger set without a page of its own yet: it names, appends, removes the set and reads and
// writes its Start and Stop values; its page area stays empty.
bool CreateTriggerSetControl(ILogPropertyPageControl4Trigger** out, const ComPtr<TotalSetting::Trigger::Setting>& set);

// Whether the no-device message is still to come (it is shown once per process): true forgets
// that it was shown, false counts it as shown.
void ResetPortPageQuestion(bool ask = true);

// A folder for temporary capture data: an absolute path of an existing folder in which files
// can be made.
bool IsUsableTempFolder(const std::string& path);

// Test hook: replaces the modal address/endpoint grid of the filter page's detail button
// (answers whether it ended with OK, editing the bitmap); null restores the grid.
void SetFilterDetailRunner(bool (*runner)(wxWindow* parent, AddrEndpBitmap* bitmap));

// ---- the filter set's bitmap ----

// The set's address/endpoint selection: every endpoint of an address without an element.
void ReadFilterBitmap(TotalSetting::RTFilter::Setting& set, AddrEndpBitmap* out);
// Writes the selection as one element per address (128 elements afterwards).
bool WriteFilterBitmap(TotalSetting::RTFilter::Setting& set, const AddrEndpBitmap& bitmap);
