// The dialogs of the log view's exports and printing: the Save As dialogs for text/CSV
// (CFileDialogForText) and for binary payloads (CFileDialogForBinary), each with its export
// options below the file chooser, and the print options asked before the print dialog
// (CPrintDialog2: detail style, all rows or the selection, Print or Preview).
//
// Save with an option out of range shows the range message and keeps the dialog open with the
// values as typed. A name without an extension gets the default one; Save with a file of that
// name asks whether to replace it, unless the binary export appends to it.
#pragma once

#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/panel.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/com/types.h"

// String ids of the dialogs' labels and messages.
inline constexpr UINT kIdsWholeLog = 62960;
inline constexpr UINT kIdsSelectedRows = 62961;
inline constexpr UINT kIdsSetupTablesAll = 62962;
inline constexpr UINT kIdsSetupTablesOpen = 62963;
inline constexpr UINT kIdsSetupTablesNone = 62964;
inline constexpr UINT kIdsAddress = 62965;
inline constexpr UINT kIdsEndpoint = 62966;
inline constexpr UINT kIdsSkipAtStart = 62967;
inline constexpr UINT kIdsHoldBackAtEnd = 62968;
inline constexpr UINT kIdsAppend = 62969;
inline constexpr UINT kIdsOutOfRange = 62970;  // %s field, %d lowest, %d highest
inline constexpr UINT kIdsPrintOptions = 62971;
inline constexpr UINT kIdsReplaceFile = 62978;  // %s the file
// The titles of the save dialogs of the exports.
inline constexpr UINT kIdsExportTextTitle = 64403;
inline constexpr UINT kIdsExportCsvTitle = 64404;
inline constexpr UINT kIdsExportBinaryTitle = 64405;
inline constexpr UINT kIdsPrintButton = 62972;
inline constexpr UINT kIdsPreviewButton = 62973;
inline constexpr UINT kIdsDetailBoxes = 62974;

// What the user chose in one of the dialogs; tests and scripted runs answer through the hook
// instead of showing a dialog.
struct ExportDialogAnswer {
  bool ok = false;
  std::string path;
  int filterIndex = 0;
  bool wholeLog = true;
  int detailStyle = 0;
  std::uint32_t address = 0, endpoint = 0, skip = 0, holdBack = 0;
  bool append = false;
  bool preview = false;
};
enum class ExportDialogKind { Text, Binary, Print };

// Save pressed in a file dialog with `path` as the file to write (its default extension added):
// true when it may be written, which an existing file may only when it is appended to or the user
// agrees to replace it.
bool MayWriteFile(wxWindow* parent, const std::string& path, bool append);
using ExportDialogHook = std::function<bool(ExportDialogKind kind, ExportDialogAnswer* answer)>;
void SetExportDialogHook(ExportDialogHook hook);

class wxRadioBox;

// The options of the text and CSV export under the file chooser: the range (the whole log or the
// selected rows; the selection preset when there is one, disabled when there is none) and, apart
// from it, the layout of request details (fixed for CSV).
class TextExportOptions : public wxPanel {
 public:
  static constexpr int kRangeId = 1101, kDetailId = 1126;
  TextExportOptions(wxWindow* parent, bool selectionAllowed, bool csvOnly, int detailStyle);
  bool WholeLog() const;
  // 0 every request's details, 1 those of open detail windows, 2 none (always 2 for CSV).
  int DetailStyle() const;

 private:
  bool csvOnly_;
  wxRadioBox* range_ = nullptr;
  wxRadioBox* detail_ = nullptr;
};

class wxCheckBox;
class wxTextCtrl;

// The options of the binary export under the file chooser: the range as in the text export, the
// address and endpoint of the transactions, the bytes skipped at the start and held back at the
// end, and whether to append.
class BinaryExportOptions : public wxPanel {
 public:
  static constexpr int kRangeId = 1101;
  BinaryExportOptions(wxWindow* parent, bool selectionAllowed, const ExportDialogAnswer& preset);
  bool WholeLog() const;
  // The typed values into `answer`; false with the message text when one is out of range.
  bool Read(ExportDialogAnswer* answer, std::string* message) const;

 private:
  wxRadioBox* range_ = nullptr;
  wxTextCtrl *address_ = nullptr, *endpoint_ = nullptr, *skip_ = nullptr, *hold_ = nullptr;
  wxCheckBox* append_ = nullptr;
};

class CFileDialogForText {
 public:
  // `detailStyle` receives the layout choice on OK (2 for CSV).
  CFileDialogForText(wxWindow* parent, int* detailStyle, const std::string& defaultExtension,
                     const std::string& filter);
  // No selection: the whole log is forced. With rows selected the selection is preset.
  void SetWholeOnly(bool wholeOnly) { wholeOnly_ = wholeOnly; }
  void SetCsvOnly(bool csvOnly) { csvOnly_ = csvOnly; }
  // wxID_OK or wxID_CANCEL.
  int ShowModal();
  bool WholeRange() const { return answer_.wholeLog; }
  const std::string& Path() const { return answer_.path; }
  int FilterIndex() const { return answer_.filterIndex; }
  // The file written for the name chosen: with the default extension added unless the name ends
  // in the text or the CSV one.
  std::string FinalPath(const std::string& chosen) const;

 private:
  wxWindow* parent_;
  int* detailStyle_;
  std::string extension_;
  std::string filter_;
  bool wholeOnly_ = false;
  bool csvOnly_ = false;
  ExportDialogAnswer answer_;
};

class CFileDialogForBinary {
 public:
  CFileDialogForBinary(wxWindow* parent, const std::string& filter, const std::string& defaultExtension = "bin");
  void SetOptions(bool selectionAllowed, std::uint32_t address, std::uint32_t endpoint, std::uint32_t skip,
                  std::uint32_t holdBack, bool append);
  int ShowModal();
  // True when the whole log was chosen.
  bool GetOptions(std::uint32_t* address, std::uint32_t* endpoint, std::uint32_t* skip, std::uint32_t* holdBack,
                  bool* append) const;
  const std::string& Path() const { return answer_.path; }
  // The file written for the name chosen: with the default extension added when it has none.
  std::string FinalPath(const std::string& chosen) const;

  // The options as typed: false with the message text when a value is out of range.
  static bool ParseOptions(const std::string& address, const std::string& endpoint, const std::string& skip,
                           const std::string& holdBack, ExportDialogAnswer* answer, std::string* message);

 private:
  wxWindow* parent_;
  std::string filter_;
  std::string extension_;
  bool selectionAllowed_ = false;
  ExportDialogAnswer answer_;
};

// The print options: detail style and range, closed by Print (OK) or Preview.
class CPrintDialog2 : public wxDialog {
 public:
  CPrintDialog2(wxWindow* parent, int* detailStyle, bool selectionAllowed);
  // wxID_OK or wxID_CANCEL; after OK SecondButton tells Preview.
  int ShowModal() override;
  bool SecondButton() const { return secondButton_; }
  bool PrintSelection() const { return selection_; }

 private:
  int* detailStyle_;
  bool selectionAllowed_;
  bool secondButton_ = false;
  bool selection_ = false;
};
