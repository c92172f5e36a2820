// The class-setting dialog: one modeless dialog for the whole program, floating over the main
// frame, that edits the class setting of the active log view. Each view has a bridge that holds
// its setting and reaches the view; activating a view attaches its setting to the dialog, a row
// click pre-selects the row's address and endpoint, and OK hands the built devices to the view.
// The lists and their rules live in ClassSetupDlgModel; this file has the windows.
#pragma once

#include <wx/dialog.h>
#include <wx/odcombo.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "application/winapp/devicemodel/ClassSetupDlgModel.h"
#include "application/winapp/foundation/ui/ComboBoxExEx.h"
#include "application/winapp/mainwnd/DialogLayout.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "platform/com/comptr.h"

class wxListBox;
class wxMenu;
class ListBoxWithBalloon;

namespace UsbDB {

struct IClassSetupDlg : IUnknown {
  static constexpr IID iid = MakeGuid("A81E4C27-3F90-4D5B-B6C2-7E05D91F3A48");
  // Fetches the loaded description's definitions anew and refills the class lists.
  virtual bool RefreshSpecifications() = 0;
  // Shows the setting (after the load timer) unless it is the one shown.
  virtual bool Attach(IClassInfo_Total* setting, IClassInfoApply* apply) = 0;
  // Pre-selects the transaction's address and endpoint (after the selection timer) when visible.
  virtual bool Select(IUsbTransaction* transaction) = 0;

 protected:
  ~IClassSetupDlg() = default;
};

struct IClassSetupDlgBridge : IUnknown {
  static constexpr IID iid = MakeGuid("3C6F0A95-B27E-4E18-8D41-C59A2E7B6D03");
  // Hands the view's setting to the dialog; false when the dialog was never made.
  virtual bool Activate() = 0;
  // Forwards a clicked row's transaction; false when the dialog was never made.
  virtual bool Select(IUsbTransaction* transaction) = 0;

 protected:
  ~IClassSetupDlgBridge() = default;
};

// What a view does for its bridge; both are called on the UI thread while the view lives.
struct ClassSetupViewCalls {
  std::function<bool(BYTE address, IUsbDevice* device)> notifyClassInfo;
  std::function<int32_t(BYTE address)> queryDeviceSpeed;
  std::function<std::bitset<128>()> logDevices;
};

}  // namespace UsbDB

// Makes the dialog on first use (hidden, the main frame as parent), then shows it without
// activating it or hides it. False when it cannot be made.
bool ShowClassSetupDlg(bool show);
bool IsClassSetupDlgVisible();
// The dialog; false when it was never made (or its window is gone).
bool GetClassSetupDlg(UsbDB::IClassSetupDlg** out);
// Destroys the dialog's window and drops the program's reference (at exit).
void ReleaseClassSetupDlg();
// A new bridge with a new, empty class setting. The bridge reaches the view only while the
// view object lives (a weak reference): a closed view answers false and -1.
bool CreateClassSetupDlgBridge(wxEvtHandler* view, UsbDB::ClassSetupViewCalls calls,
                               UsbDB::IClassSetupDlgBridge** out);

// Where the dialog takes its context menu from: (menu id, popup index) -> a new menu. The
// application installs its menu loader; without one a menu with the delete command is made.
void SetClassSetupMenuLoader(std::function<wxMenu*(UINT id, std::size_t index)> loader);
// Test hooks: the endpoint dialog's answer, and the file chosen for an export (save) or import.
void SetEndpointSetupRunner(std::function<std::optional<BYTE>(wxWindow* parent)> runner);
void SetClassSettingFileChooser(std::function<std::string(wxWindow* parent, bool save)> chooser);

// A right click on a window: the button goes down and up on one window within 200 ms and
// less than 5 pixels apart in each direction.
class RightClickDetector {
 public:
  void Down(const void* window, wxPoint point, int64_t timeMs);
  // True when this release completes a right click.
  bool Up(const void* window, wxPoint point, int64_t timeMs);

 private:
  const void* window_ = nullptr;
  wxPoint point_;
  int64_t time_ = 0;
};

// An editable ComboBoxExEx whose edit shows no context menu.
class ComboBoxExEx_NoMenu : public ComboBoxExEx {
 public:
  ComboBoxExEx_NoMenu(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);
};

// An edit control that shows no context menu.
class CEditNoMenu {
 public:
  static void Install(wxWindow* edit);
};

// The modal endpoint chooser: a direction (IN or OUT) and a number 1 to 14; OK only with both.
class EndpointSetupDlg : public wxDialog {
 public:
  enum : int { kInId = 339, kOutId = 340, kNumberId = 338 };
  explicit EndpointSetupDlg(wxWindow* parent);
  // The endpoint address: the number with bit 7 set for IN; nothing until both are chosen.
  std::optional<BYTE> Address() const;
  void UpdateOk();

 private:
  wxListBox* numbers_ = nullptr;
};

class ClassSetupDlg : public wxDialog {
 public:
  enum : int {
    kTemplateId = 331,
    kAddressId = 332,
    kDeviceClassId = 333,
    kInterfaceId = 334,
    kInterfaceClassId = 335,
    kEndpointId = 336,
    kTypeId = 337,
    kFrameId = 345,
    kExportId = 346,
    kImportId = 347,
    kLoadTimerId = 1,
    kSelectTimerId = 2,
    kTimerMs = 250,
    kDeleteCommand = 32856,
  };

  explicit ClassSetupDlg(wxWindow* parent,
                         UsbDB::ClassEntrySource source = UsbDB::LoadedClassEntries);
  ~ClassSetupDlg() override;

  bool Show(bool show = true) override;

  bool RefreshSpecifications();
  bool Attach(UsbDB::IClassInfo_Total* setting, UsbDB::IClassInfoApply* apply);
  bool Select(UsbDB::IUsbTransaction* transaction);

  // The timers' work (the timers call these; a test may too).
  void OnLoadTimer();
  void OnSelectTimer();
  bool LoadTimerRunning() const { return loadTimer_.IsRunning(); }
  bool SelectTimerRunning() const { return selectTimer_.IsRunning(); }

  // User actions as the controls report them (a test may call them).
  void OnAddressSelected();
  void OnAddressTyped();
  void OnPressDelete(int index);
  void OnDeleteItem(wxWindow* list, int index);
  void OnListSelected(int id);
  void OnInPlaceEditEnd(const std::string& text, bool cancelled);
  void OnRightClick(wxWindow* list, wxPoint screenPoint);
  void OnMenuDelete();
  void OnOk();
  void OnExport();
  void OnImport();

  UsbDB::ClassSetupDlgModel& Model() { return model_; }
  const DialogLayout& Layout() const { return layout_; }

 private:
  void OnAddressFocusLost(wxFocusEvent& e);
  wxListBox* List(int id) const;
  // One of the five lists of the dialog.
  bool IsList(const wxWindow* window) const;
  void ShowModel();
  void Perform(UsbDB::ClassSetupDlgModel::Action action);
  void BeginInterfaceEdit();
  void BindFloatingPresses(wxWindow* window);

  UsbDB::ClassSetupDlgModel model_;
  DialogLayout layout_;
  ComboBoxExEx_NoMenu* address_ = nullptr;
  wxTimer loadTimer_;
  wxTimer selectTimer_;
  std::optional<UsbDB::TransactionRecord> pendingSelection_;
  RightClickDetector rightClick_;
  int menuItem_ = -1;
  int menuList_ = -1;  // 0 interfaces, 1 endpoints
};
