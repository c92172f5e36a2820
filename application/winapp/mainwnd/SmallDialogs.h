// Three small dialogs opened at fixed points: the plug-in version list (from the About box),
// the transfer-type prompt (from the error-packet search) and the full-speed warning (from the
// capture engine when the unit sits on a full-speed port).
#pragma once

#include <wx/dialog.h>

#include <string>
#include <utility>
#include <vector>

#include "application/winapp/usbdb/transactions/Transaction.h"

class wxCheckBox;
class wxRadioButton;
class wxListCtrl;

// ---- Plug-in version list ----

// Empties the list (before the loader reports its modules again).
void ClearPluginVersions();
// One kept module: the file-name part of its path and its version text. Always true.
bool AddPluginVersion(const char* modulePath, const char* version);
std::vector<std::pair<std::string, std::string>> PluginVersions();

class DlgPluginVersion : public wxDialog {
 public:
  static constexpr int kListId = 229;
  explicit DlgPluginVersion(wxWindow* parent);
  wxListCtrl* List() { return list_; }

 private:
  wxListCtrl* list_ = nullptr;
};

// Runs the version list modally over `parent`.
void ShowPluginVersionDialog(wxWindow* parent);

// ---- Transfer-type prompt ----

inline constexpr int kTransferTypeUnknown = 4;  // 0 control, 1 isochronous, 2 bulk, 3 interrupt
inline constexpr int kBusSpeedUnknown = -1;     // 0 low, 1 full, 2 high
inline constexpr int kPromptOk = 1;
inline constexpr int kPromptCancel = 2;
inline constexpr int kPromptSkip = 5;

class DlgPromptTransferType : public wxDialog {
 public:
  static constexpr int kTypeFirstId = 1218;   // 1218-1221
  static constexpr int kSpeedFirstId = 1222;  // 1222-1224
  static constexpr int kSkipId = 1225;
  static constexpr int kAddressId = 1016;
  static constexpr int kEndpointId = 1001;

  DlgPromptTransferType(wxWindow* parent, std::uint8_t address, std::uint8_t endpoint, int type, int speed);

  int Type() const;   // the checked type radio, or 4
  int Speed() const;  // the checked speed radio, or -1
  bool Skip() const;
  // The controls' rules, run after every click (public so a test can drive them).
  void Update();

 private:
  wxRadioButton* types_[5] = {};   // [4]: the hidden "none" of the group
  wxRadioButton* speeds_[4] = {};  // [3]: the hidden "none" of the group
  wxCheckBox* skip_ = nullptr;
  bool typeUnknown_;
  bool speedUnknown_;
};

// Asks for the transfer type and bus speed of the record's endpoint over the main window.
// OK: writes both back and answers 5 when the skip box is set, else 1. Cancel: 2, values kept.
int PromptTransferType(const UsbDB::TransactionRecord& record, int* transferType, int* busSpeed,
                       wxWindow* parent = nullptr);

// ---- Full-speed warning ----

// "%1" in `format` replaced by `name`, after the text was formatted, so the name is never read
// as a format (every "%1" is replaced; nothing else changes).
std::string SubstituteFirstInsert(const std::string& format, const std::string& name);

class CDlgWarnFullSpeed : public wxDialog {
 public:
  static constexpr int kTextId = 324;
  static constexpr int kDontWarnId = 1115;
  // `deviceTypeName` is the unit's type name as the device list gives it.
  CDlgWarnFullSpeed(wxWindow* parent, const std::string& deviceTypeName);
  // After OK: the do-not-warn-again box.
  bool DontWarnAgain() const;
  std::string Text() const;

 private:
  wxCheckBox* dontWarn_ = nullptr;
  std::string text_;
};
