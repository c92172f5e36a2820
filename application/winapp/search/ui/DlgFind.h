// The find dialog: the one modeless window in which the user says what to search for. A combo
// box chooses the page (transaction shape, data bytes, other criteria); the buttons check the
// page and post the find-forward or find-backward command to the main window, whose active log
// view then asks the dialog for the matching method of the page.
#pragma once

#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <filesystem>
#include <vector>

#include "application/winapp/search/FindTemplateInterfaces.h"
#include "application/winapp/search/MatchingMethods.h"
#include "application/winapp/search/ui/FindCriteria.h"
#include "application/winapp/search/ui/FindHistory.h"
#include "platform/com/comptr.h"

class wxChoice;
class wxListCtrl;
class wxRadioBox;
class wxTextCtrl;
class wxCheckBox;
class wxRadioButton;
class ComboBoxExEx;
class UsbAddrEndpCriteriaDlg;

namespace search::ui {

class CDlgFTCriteria;

inline constexpr UINT kCmdFind = 32777;
inline constexpr UINT kCmdFindNext = 32778;
inline constexpr UINT kCmdFindPrevious = 32779;
inline constexpr UINT kCmdFindNextDirect = 32838;
inline constexpr UINT kCmdFindPreviousDirect = 32839;

// Control ids.
inline constexpr int kPageComboId = 1107;
inline constexpr int kHistoryComboId = 1040;
inline constexpr int kCriteriaPlaceholderId = 344;
inline constexpr int kTokenRadioId = 1044;
inline constexpr int kHandshakeRadioId = 1050;
inline constexpr int kEtcModeFrameId = 1039;
inline constexpr int kEtcModeIdleId = 1058;
inline constexpr int kEtcModeErrorsId = 1059;
inline constexpr int kFrameEditId = 1047;
inline constexpr int kIdleEditId = 1048;
inline constexpr int kErrorCheckFirstId = 217;  // 217 to 221

class FindPage : public wxPanel {
 public:
  using wxPanel::wxPanel;
  virtual bool GetBitmap(AddrEndpBitmap* out) = 0;
};

class FindTransactionDlgPage : public FindPage {
 public:
  explicit FindTransactionDlgPage(wxWindow* parent);
  bool TransferDataFromWindow() override;
  bool GetBitmap(AddrEndpBitmap* out) override;
  int Token() const { return token_; }
  int Handshake() const { return handshake_; }
  wxRadioBox* TokenBox() const { return tokenBox_; }
  wxRadioBox* HandshakeBox() const { return handshakeBox_; }

 private:
  wxRadioBox* tokenBox_;
  wxRadioBox* handshakeBox_;
  UsbAddrEndpCriteriaDlg* criteria_ = nullptr;
  int token_ = 0, handshake_ = 0;
};

class FindDataDlgPage : public FindPage {
 public:
  FindDataDlgPage(wxWindow* parent, const std::filesystem::path& historyFile);
  bool TransferDataFromWindow() override;
  bool TransferDataToWindow() override;
  bool GetBitmap(AddrEndpBitmap* out) override;

  // The pattern goes to the front of the history; then the history is saved.
  void AddToHistory();
  void CommitHistory(bool selectFirst);
  void DeleteHistoryEntry(int index);
  void ApplyHistoryEntry(int index);

  const DataPatternRecord& Pattern() const { return record_; }
  const DataPatternCriteria& Criteria() const { return criteria_; }
  const std::vector<FindHistoryEntry>& History() const { return history_; }
  CDlgFTCriteria* Editor() const { return editor_; }
  ComboBoxExEx* HistoryCombo() const { return combo_; }

 private:
  void FillHistoryCombo();

  std::filesystem::path historyFile_;
  DataPatternRecord record_;
  DataPatternCriteria criteria_{kFormHex, &record_};
  std::vector<FindHistoryEntry> history_;
  CDlgFTCriteria* editor_ = nullptr;
  UsbAddrEndpCriteriaDlg* criteria2_ = nullptr;
  ComboBoxExEx* combo_ = nullptr;
};

class FindEtcDlgPage : public FindPage {
 public:
  FindEtcDlgPage(wxWindow* parent, const bool* exchanging);
  bool TransferDataFromWindow() override;
  bool TransferDataToWindow() override;
  bool GetBitmap(AddrEndpBitmap*) override { return false; }
  DWORD GetCriteria() const;
  EtcCriteria& Values() { return values_; }

  wxTextCtrl* FrameEdit() const { return frame_; }
  wxTextCtrl* IdleEdit() const { return idle_; }
  wxRadioButton* ModeButton(int mode) const { return modes_[mode]; }
  wxCheckBox* ErrorCheck(int i) const { return checks_[i]; }

 private:
  void EnableForMode();

  const bool* exchanging_;
  EtcCriteria values_;
  wxRadioButton* modes_[3] = {};
  wxTextCtrl* frame_ = nullptr;
  wxTextCtrl* idle_ = nullptr;
  wxCheckBox* checks_[5] = {};
};

// A group of search templates: the pattern chosen in combo 327, the values of its wildcard units
// edited in place in list 328 (a click on a value, F2 or Enter on a row), the addresses and
// endpoints searched.
class FindTemplateDlgPage : public FindPage {
 public:
  static constexpr int kPatternComboId = 327;
  static constexpr int kUnitListId = 328;
  static constexpr UINT kValueEditId = 16386;

  explicit FindTemplateDlgPage(wxWindow* parent);
  void SetGroup(IFindGroup* group);
  void OnPatternChanged();
  bool TransferDataFromWindow() override;
  bool GetBitmap(AddrEndpBitmap* out) override;
  // The pattern's bytes with the units' values; 0 when a value is refused.
  ULONG CompilePattern(std::vector<BYTE>* values, std::vector<BYTE>* masks, bool* anchored);
  // The pattern's shape codes and the editor's addresses and endpoints.
  bool GetCriteria(char* buffer, int size, AddrEndpBitmap* out);
  // An edited value: kept when the unit's kind reads it, else the old value stays.
  bool SetUnitValue(long row, const std::string& text);
  const std::vector<std::string>& UnitValues() const { return values_; }
  wxChoice* Patterns() const { return patterns_; }
  wxListCtrl* Units() const { return units_; }
  // Starts the in-place edit of row `row`'s value; false when there is no such row.
  bool BeginValueEdit(long row);
  // The window of the list that holds the rows (and takes their clicks).
  wxWindow* UnitRows() const;
  // Row `row`'s value cell in the coordinates of UnitRows(); false when there is no such row.
  bool ValueCell(long row, wxRect* cell) const;

 private:
  void OnListClick(wxMouseEvent& e);
  void OnEditTimer();
  IFindPattern* Chosen() const;

  wxChoice* patterns_ = nullptr;
  wxListCtrl* units_ = nullptr;
  UsbAddrEndpCriteriaDlg* criteria_ = nullptr;
  ComPtr<IFindGroup> group_;
  std::vector<ComPtr<IFindPattern>> list_;
  std::vector<std::string> values_;
  wxTimer editTimer_;
  wxPoint clickPoint_;
  long clickRow_ = -1;
};

class CDlgFind : public wxDialog {
 public:
  // The history file is "finddata.his" of the data folder.
  CDlgFind(wxWindow* mainFrame, const std::filesystem::path& historyFile);
  ~CDlgFind() override;

  bool IsSearchReady() const { return ready_; }
  // Checks the page, keeps the pattern in the history, posts 32838 (forward) or 32839
  // (backward, or forward with Shift held on a backward request the other way round).
  bool FindNext(bool backward, bool shift);
  // The matching method of the active page; false when the page refuses its data.
  bool BuildMatchingMethod(ISearchHost* host, IUsbMatchingMethod** out);
  void SelectPage(int index);
  int ActivePage() const { return page_; }
  // Shows the dialog; the keyboard focus goes back to the main window.
  void ShowFindDialog();

  FindTransactionDlgPage* TransactionPage() const { return transaction_; }
  FindDataDlgPage* DataPage() const { return data_; }
  FindEtcDlgPage* EtcPage() const { return etc_; }
  FindTemplateDlgPage* TemplatePage() const { return template_; }
  wxChoice* PageChoice() const { return choice_; }

  // Where the posted commands go (the main window unless a test says otherwise).
  static void SetCommandTarget(wxWindow* target);

 private:
  bool ExchangeActivePage();
  void ForwardAccelerators(wxKeyEvent& e);

  wxWindow* main_;
  wxChoice* choice_ = nullptr;
  int page_ = 0;
  bool exchanging_ = false;
  bool ready_ = false;
  FindTransactionDlgPage* transaction_ = nullptr;
  FindDataDlgPage* data_ = nullptr;
  FindEtcDlgPage* etc_ = nullptr;
  FindTemplateDlgPage* template_ = nullptr;
  std::vector<ComPtr<IFindGroup>> groups_;
};

// The search templates of the program folder ("*.find_template"), read once per process; null
// when there are none.
IFindTemplateList* LoadTemplates();

// The application's find dialog, made hidden over the main window on first use and kept for the
// program's life.
CDlgFind* GetFindDialog();
// The history file the dialog uses ("finddata.his" of the data folder).
std::filesystem::path FindHistoryPath();

}  // namespace search::ui
