// The data-pattern editor: four radio buttons choose the form (hexadecimal, binary, decimal,
// characters); each form has its page (a row of byte boxes, or one line of text) and an edit in
// one page reaches the others at once through the shared model.
#pragma once

#include <wx/panel.h>
#include <wx/scrolwin.h>

#include <memory>
#include <string>
#include <vector>

#include "application/winapp/search/ui/PatternEditorModel.h"

class TextLimit;
class wxRadioButton;
class wxTextCtrl;

namespace search::ui {

// Control ids of the editor. The byte boxes are numbered from kByteBoxFirstId (box i for byte i),
// away from the ids the toolkit keeps for itself.
inline constexpr int kRadioHexId = 1162;
inline constexpr int kRadioBinaryId = 1163;
inline constexpr int kRadioDecimalId = 1164;
inline constexpr int kRadioTextId = 1165;
inline constexpr int kTextLineId = 1186;
inline constexpr int kByteBoxFirstId = 15001;
// Tooltips of the byte boxes (string ids).
inline constexpr UINT kTipHex = 62579;
inline constexpr UINT kTipBinary = 62580;
inline constexpr UINT kTipDecimal = 62581;

// The row of byte boxes of the hexadecimal, binary and decimal forms.
class DlgTriggerSettingHexData : public wxScrolled<wxPanel>, public IDataMaskChangeNotify {
 public:
  // Boxes accept the characters of `charset`, `charsPerByte` to a byte, and carry the tooltip
  // text `tooltipId`.
  DlgTriggerSettingHexData(wxWindow* parent, PatternEditorModel* model, const char* charset, int charsPerByte,
                           UINT tooltipId, const ITriggerDataConverter* converter);

  bool OnByteChanged(int position, BYTE value, BYTE mask, IDataMaskChangeNotify* source) override;
  bool OnBytesRemoved(int start, int count, IDataMaskChangeNotify* source) override;
  // Boxes -> record and record -> boxes. The record ends at the last filled box; an empty box
  // before it is a byte that matches anything, and the reading stops at an unreadable box.
  bool TransferDataFromWindow() override;
  bool TransferDataToWindow() override;

  wxTextCtrl* Box(int i) const { return boxes_[static_cast<std::size_t>(i)]; }
  int BoxCount() const { return static_cast<int>(boxes_.size()); }
  // The width of as many whole boxes as fit into `available` pixels (at least one box): the row
  // is given that width, so that no box stands cut at its right edge.
  int WholeBoxesWidth(int available) const;

 private:
  void OnBoxText(int i);
  void OnBoxChar(int i, wxKeyEvent& e);
  void OnBoxKey(int i, wxKeyEvent& e);
  // Focus and whole text of box i; one past the last box is the dialog's next control.
  void MoveTo(int i);
  // The box's text of a byte. A byte that matches anything, which the form cannot write as such
  // (the decimal form shows no mask), is an empty box, which saves as that byte again.
  bool ByteText(BYTE value, BYTE mask, std::string* text) const;
  // Scrolls the least amount that shows the whole box.
  void ScrollToBox(wxWindow* box);

  PatternEditorModel* model_;
  std::string charset_;
  int charsPerByte_;
  const ITriggerDataConverter* cvt_;
  bool updating_ = false;
  // The box a full byte just moved the focus to, until a key is typed there or the focus leaves
  // it: a Tab pressed there out of habit is already done and does not skip the box, empty or
  // holding a byte to type over (-1: none).
  int advancedTo_ = -1;
  int step_ = 1;  // from one box's left edge to the next one's
  // The row's width before it is laid out: about eight hexadecimal boxes.
  static constexpr int kPreferredWidth = 320;
  std::vector<wxTextCtrl*> boxes_;
};

// The characters form: one line of text, one character per byte.
class DlgTriggerSettingString : public wxPanel, public IDataMaskChangeNotify {
 public:
  DlgTriggerSettingString(wxWindow* parent, PatternEditorModel* model);
  ~DlgTriggerSettingString() override;

  bool OnByteChanged(int position, BYTE value, BYTE mask, IDataMaskChangeNotify* source) override;
  bool OnBytesRemoved(int start, int count, IDataMaskChangeNotify* source) override;
  bool TransferDataFromWindow() override;
  bool TransferDataToWindow() override;
  wxTextCtrl* Line() const { return line_; }

 private:
  void OnText();
  bool LineBytes(const wxString& line, std::string* bytes) const;
  void SetLine(const std::string& text);

  PatternEditorModel* model_;
  wxTextCtrl* line_;
  std::unique_ptr<TextLimit> limit_;
  std::string last_;
  bool updating_ = false;
};

class CDlgFTCriteria : public wxPanel {
 public:
  // `criteria` (form and record) stays the host's; at most `maxBytes` bytes.
  CDlgFTCriteria(wxWindow* parent, DataPatternCriteria* criteria, std::uint32_t maxBytes);
  ~CDlgFTCriteria() override;

  // Saving reads only the shown form's page; loading fills every page.
  bool TransferDataFromWindow() override;
  bool TransferDataToWindow() override;
  void SetForm(int form);
  int Form() const { return criteria_->form; }
  DlgTriggerSettingHexData* BytePage(int form) const { return form >= 0 && form < 3 ? rows_[form] : nullptr; }
  DlgTriggerSettingString* TextPage() const { return text_; }
  PatternEditorModel& Model() { return model_; }

 private:
  void ShowForm();

  DataPatternCriteria* criteria_;
  PatternEditorModel model_;
  wxRadioButton* radios_[4] = {};
  DlgTriggerSettingHexData* rows_[3] = {};
  DlgTriggerSettingString* text_ = nullptr;
};

}  // namespace search::ui
