#include "application/winapp/search/ui/PatternEditor.h"

#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>

#include "application/winapp/foundation/ui/TextCheck.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/search/ui/FindCriteria.h"
#include "platform/ui/resources.h"

namespace search::ui {

// ---- byte boxes --------------------------------------------------------------------------------

DlgTriggerSettingHexData::DlgTriggerSettingHexData(wxWindow* parent, PatternEditorModel* model, const char* charset,
                                                   int charsPerByte, UINT tooltipId,
                                                   const ITriggerDataConverter* converter)
    : model_(model), charset_(charset), charsPerByte_(charsPerByte), cvt_(converter) {
  const wxString tip = wxString::FromUTF8(pelmor::ui::LoadResourceString(tooltipId));
  Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxTAB_TRAVERSAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  const int width = GetCharWidth() * (charsPerByte + 1) + 14;
  const std::uint32_t n = std::min(model_->MaxBytes(), kMaxPatternBytes);
  for (std::uint32_t i = 0; i < n; ++i) {
    auto* box = new wxTextCtrl(this, kByteBoxFirstId + static_cast<int>(i), wxString(), wxDefaultPosition,
                               wxSize(width, -1));
    box->SetMaxLength(static_cast<unsigned long>(charsPerByte));
    if (!tip.empty()) box->SetToolTip(tip);
    const int index = static_cast<int>(i);
    box->Bind(wxEVT_TEXT, [this, index](wxCommandEvent&) { OnBoxText(index); });
    box->Bind(wxEVT_CHAR, [this, index](wxKeyEvent& e) { OnBoxChar(index, e); });
    box->Bind(wxEVT_KEY_DOWN, [this, index](wxKeyEvent& e) { OnBoxKey(index, e); });
    box->Bind(wxEVT_KILL_FOCUS, [this, index](wxFocusEvent& e) {
      if (advancedTo_ == index) advancedTo_ = -1;
      e.Skip();
    });
    // A click that brings the focus into a box selects its byte, as a move by the keys does, so
    // that what is typed next replaces it (a full box takes no character at a caret put there).
    box->Bind(wxEVT_LEFT_DOWN, [this, index](wxMouseEvent& e) {
      if (wxWindow::FindFocus() == boxes_[static_cast<std::size_t>(index)]) e.Skip();
      else MoveTo(index);
    });
    box->Bind(wxEVT_SET_FOCUS, [this, index](wxFocusEvent& e) {
      boxes_[static_cast<std::size_t>(index)]->SelectAll();
      ScrollToBox(boxes_[static_cast<std::size_t>(index)]);
      e.Skip();
    });
    row->Add(box, 0, wxRIGHT, 2);
    boxes_.push_back(box);
  }
  SetSizer(row);
  // The row scrolls box by box.
  step_ = width + 2;
  SetScrollRate(step_, 0);
  FitInside();
  SetMinSize(wxSize(WholeBoxesWidth(kPreferredWidth),
                    row->GetMinSize().y + wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, this) + 4));
}

int DlgTriggerSettingHexData::WholeBoxesWidth(int available) const {
  const int count = std::clamp((available + 2) / step_, 1, std::max(1, BoxCount()));
  return count * step_ - 2;
}

void DlgTriggerSettingHexData::ScrollToBox(wxWindow* box) {
  int step = 0, unused = 0, start = 0;
  GetScrollPixelsPerUnit(&step, &unused);
  GetViewStart(&start, &unused);
  if (step <= 0) return;
  const wxRect r = box->GetRect();  // relative to the shown part
  const int width = GetClientSize().x;
  if (r.x < 0) Scroll(start + (r.x - step + 1) / step, -1);
  else if (r.GetRight() >= width) Scroll(start + (r.GetRight() + 1 - width + step - 1) / step, -1);
}

void DlgTriggerSettingHexData::MoveTo(int i) {
  if (i == BoxCount() && i > 0) {
    // Past the last box: the next control of the dialog.
    Box(i - 1)->Navigate(wxNavigationKeyEvent::IsForward);
    return;
  }
  if (i < 0 || i >= BoxCount()) return;
  wxTextCtrl* box = Box(i);
  box->SetFocus();
  box->SelectAll();
  ScrollToBox(box);
}

void DlgTriggerSettingHexData::OnBoxChar(int i, wxKeyEvent& e) {
  // A key that types no character (arrows, function keys) and a shortcut are the box's own.
  const wxChar typed = e.GetUnicodeKey();
  if (typed == WXK_NONE || e.HasModifiers()) {
    e.Skip();
    return;
  }
  if (typed == WXK_BACK) {
    if (i > 0 && Box(i)->GetValue().empty()) MoveTo(i - 1);
    else e.Skip();
    return;
  }
  // Control characters (Tab, Enter, Escape, Delete) keep their usual meaning; a full stop is
  // always typed.
  if (typed == '.' || typed < 32 || typed == WXK_DELETE) {
    e.Skip();
    return;
  }
  if (typed < 128 && charset_.find(static_cast<char>(typed)) != std::string::npos) {
    e.Skip();
    return;
  }
  wxBell();  // any other character, letters of other alphabets included, is not typed
}

void DlgTriggerSettingHexData::OnBoxKey(int i, wxKeyEvent& e) {
  wxTextCtrl* box = Box(i);
  const bool advanced = advancedTo_ == i;
  advancedTo_ = -1;
  if (advanced && e.GetKeyCode() == WXK_TAB && e.GetModifiers() == wxMOD_NONE) return;
  if (e.GetKeyCode() == WXK_LEFT && box->GetInsertionPoint() == 0 && i > 0) {
    MoveTo(i - 1);
    return;
  }
  if (e.GetKeyCode() == WXK_RIGHT && i + 1 < BoxCount() &&
      static_cast<int>(box->GetValue().length()) == charsPerByte_ && box->GetInsertionPoint() == box->GetLastPosition()) {
    MoveTo(i + 1);
    return;
  }
  e.Skip();
}

void DlgTriggerSettingHexData::OnBoxText(int i) {
  if (updating_) return;
  const std::string text = Box(i)->GetValue().ToStdString();
  if (static_cast<int>(text.size()) >= charsPerByte_) {
    MoveTo(i + 1);
    if (i + 1 < BoxCount()) advancedTo_ = i + 1;
  } else {
    ScrollToBox(Box(i));
  }
  if (!text.empty()) {
    BYTE value = 0, mask = 0;
    if (cvt_->Parse(text.c_str(), &value, &mask)) model_->OnByteChanged(i, value, mask, this);
  } else {
    model_->OnBytesRemoved(i, 1, this);
  }
}

bool DlgTriggerSettingHexData::ByteText(BYTE value, BYTE mask, std::string* text) const {
  if (!cvt_->Format(value, mask, text)) return false;
  BYTE shownValue = 0, shownMask = 0;
  if (mask == 0 && cvt_->Parse(text->c_str(), &shownValue, &shownMask) && shownMask != 0) text->clear();
  return true;
}

bool DlgTriggerSettingHexData::OnByteChanged(int position, BYTE value, BYTE mask, IDataMaskChangeNotify*) {
  if (position < 0 || position >= BoxCount()) return false;
  std::string text;
  if (!ByteText(value, mask, &text)) return false;
  updating_ = true;
  Box(position)->ChangeValue(wxString::FromUTF8(text));
  updating_ = false;
  return true;
}

bool DlgTriggerSettingHexData::OnBytesRemoved(int start, int count, IDataMaskChangeNotify*) {
  updating_ = true;
  for (int i = std::max(start, 0); i < start + count && i < BoxCount(); ++i) Box(i)->ChangeValue(wxString());
  updating_ = false;
  return true;
}

bool DlgTriggerSettingHexData::TransferDataFromWindow() {
  DataPatternRecord* r = model_->Record();
  r->length = 0;
  for (int i = 0; i < BoxCount(); ++i) {
    const std::string text = Box(i)->GetValue().ToStdString();
    BYTE value = 0, mask = 0;  // an empty box before a filled one: a gap that any byte fills
    if (!text.empty() && !cvt_->Parse(text.c_str(), &value, &mask)) break;
    r->values[i] = value;
    r->masks[i] = mask;
    if (!text.empty()) r->length = static_cast<std::uint32_t>(i + 1);
  }
  return true;
}

bool DlgTriggerSettingHexData::TransferDataToWindow() {
  DataPatternRecord* r = model_->Record();
  r->length = std::min<std::uint32_t>(r->length, static_cast<std::uint32_t>(BoxCount()));
  updating_ = true;
  int i = 0;
  for (; i < static_cast<int>(r->length); ++i) {
    std::string text;
    if (!ByteText(r->values[i], r->masks[i], &text)) break;
    Box(i)->ChangeValue(wxString::FromUTF8(text));
  }
  for (; i < BoxCount(); ++i) Box(i)->ChangeValue(wxString());
  updating_ = false;
  return true;
}

// ---- text line ---------------------------------------------------------------------------------

DlgTriggerSettingString::DlgTriggerSettingString(wxWindow* parent, PatternEditorModel* model)
    : wxPanel(parent, wxID_ANY), model_(model) {
  line_ = new wxTextCtrl(this, kTextLineId);
  auto* box = new wxBoxSizer(wxVERTICAL);
  box->Add(line_, 0, wxEXPAND);
  SetSizer(box);
  line_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnText(); });
  // What is typed or pasted beyond the pattern is cut to what fits once the toolkit has put it in.
  limit_ = std::make_unique<TextLimit>(line_, [this](const wxString& text) { return LineBytes(text, nullptr); });
}

DlgTriggerSettingString::~DlgTriggerSettingString() = default;

void DlgTriggerSettingString::SetLine(const std::string& text) {
  updating_ = true;
  line_->ChangeValue(wxString::From8BitData(text.data(), text.size()));
  limit_->Reset();
  updating_ = false;
}

// The line's characters as the pattern's bytes, one byte a character (U+0000 to U+00FF); false
// when a character has no byte of its own (a typed or pasted kana, say) or the text is longer
// than the pattern. The rule the line's limit cuts by.
bool DlgTriggerSettingString::LineBytes(const wxString& line, std::string* bytes) const {
  if (line.length() > model_->MaxBytes()) return false;
  std::string taken;
  for (const wxUniChar c : line) {
    if (c.GetValue() > 0xFF) return false;
    taken.push_back(static_cast<char>(c.GetValue()));
  }
  if (bytes) *bytes = std::move(taken);
  return true;
}

void DlgTriggerSettingString::OnText() {
  if (updating_) return;
  std::string text;
  if (!LineBytes(line_->GetValue(), &text)) return;  // cut by the limit, which tells again
  for (std::size_t i = 0; i < text.size(); ++i)
    model_->OnByteChanged(static_cast<int>(i), static_cast<BYTE>(text[i]), 0xFF, this);
  if (text.size() < last_.size())
    model_->OnBytesRemoved(static_cast<int>(text.size()), static_cast<int>(last_.size() - text.size()), this);
  last_ = text;
}

bool DlgTriggerSettingString::OnByteChanged(int position, BYTE value, BYTE, IDataMaskChangeNotify*) {
  if (position < 0) return false;
  std::string text = last_;
  if (static_cast<std::size_t>(position) >= text.size()) text.resize(static_cast<std::size_t>(position) + 1, ' ');
  text[static_cast<std::size_t>(position)] = value ? static_cast<char>(value) : ' ';
  last_ = text;
  SetLine(text);
  return true;
}

bool DlgTriggerSettingString::OnBytesRemoved(int start, int count, IDataMaskChangeNotify*) {
  if (start < 0 || count <= 0) return false;
  std::string text = last_;
  const auto s = static_cast<std::size_t>(start), c = static_cast<std::size_t>(count);
  if (s + c == text.size()) text.resize(s);
  else
    for (std::size_t i = s; i < s + c && i < text.size(); ++i) text[i] = ' ';
  last_ = text;
  SetLine(text);
  return true;
}

bool DlgTriggerSettingString::TransferDataFromWindow() {
  limit_->Apply();  // a paste the saving overtook
  std::string text;
  if (LineBytes(line_->GetValue(), &text)) last_ = text;
  DataPatternRecord* r = model_->Record();
  r->length = static_cast<std::uint32_t>(std::min<std::size_t>(last_.size(), model_->MaxBytes()));
  for (std::uint32_t i = 0; i < r->length; ++i) {
    r->values[i] = static_cast<BYTE>(last_[i]);
    r->masks[i] = 0xFF;
  }
  return true;
}

bool DlgTriggerSettingString::TransferDataToWindow() {
  const DataPatternRecord* r = model_->Record();
  std::string text;
  for (std::uint32_t i = 0; i < r->length && i < kMaxPatternBytes; ++i)
    text.push_back(r->values[i] ? static_cast<char>(r->values[i]) : ' ');
  last_ = text;
  SetLine(text);
  return true;
}

// ---- the editor --------------------------------------------------------------------------------

CDlgFTCriteria::CDlgFTCriteria(wxWindow* parent, DataPatternCriteria* criteria, std::uint32_t maxBytes)
    : wxPanel(parent, wxID_ANY), criteria_(criteria), model_(criteria->record, maxBytes) {
  auto* radios = new wxBoxSizer(wxHORIZONTAL);
  for (int i = 0; i < 4; ++i) {
    radios_[i] = new wxRadioButton(this, kRadioHexId + i, ResourceWxText(kLabelFirstForm + static_cast<UINT>(i)),
                                   wxDefaultPosition, wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
    radios_[i]->Bind(wxEVT_RADIOBUTTON, [this, i](wxCommandEvent&) {
      TransferDataFromWindow();
      SetForm(i);
    });
    radios->Add(radios_[i], 0, wxRIGHT, 12);
  }
  rows_[0] = new DlgTriggerSettingHexData(this, &model_, "0123456789ABCDEFabcdef*xXzZ.", 2, kTipHex,
                                          GetDataConverter(kFormHex));
  rows_[1] = new DlgTriggerSettingHexData(this, &model_, "01*xXzZ.", 8, kTipBinary, GetDataConverter(kFormBinary));
  rows_[2] = new DlgTriggerSettingHexData(this, &model_, "0123456789", 3, kTipDecimal, GetDataConverter(kFormDecimal));
  text_ = new DlgTriggerSettingString(this, &model_);
  for (auto* row : rows_) model_.AddPage(row);
  model_.AddPage(text_);
  auto* box = new wxBoxSizer(wxVERTICAL);
  box->Add(radios, 0, wxBOTTOM, 4);
  for (auto* row : rows_) box->Add(row, 0);
  box->Add(text_, 0, wxEXPAND);
  SetSizer(box);
  // The box rows take the width of as many whole boxes as the editor's width holds.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    for (auto* row : rows_) row->SetMinSize(wxSize(row->WholeBoxesWidth(e.GetSize().x), row->GetMinSize().y));
    e.Skip();
  });
  TransferDataToWindow();
}

CDlgFTCriteria::~CDlgFTCriteria() { model_.ClearPages(); }

void CDlgFTCriteria::ShowForm() {
  const int form = std::clamp(criteria_->form, 0, 3);
  radios_[form]->SetValue(true);
  for (int i = 0; i < 3; ++i) rows_[i]->Show(i == form);
  text_->Show(form == kFormText);
  Layout();
}

void CDlgFTCriteria::SetForm(int form) {
  if (form < 0 || form > 3) return;
  criteria_->form = form;
  ShowForm();
}

bool CDlgFTCriteria::TransferDataFromWindow() {
  for (int i = 0; i < 4; ++i)
    if (radios_[i]->GetValue()) criteria_->form = i;
  ShowForm();
  if (criteria_->form == kFormText) return text_->TransferDataFromWindow();
  return rows_[criteria_->form]->TransferDataFromWindow();
}

bool CDlgFTCriteria::TransferDataToWindow() {
  for (auto* row : rows_) row->TransferDataToWindow();
  text_->TransferDataToWindow();
  ShowForm();
  return true;
}

}  // namespace search::ui
