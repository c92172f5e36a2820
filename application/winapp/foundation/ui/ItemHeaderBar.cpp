#include "application/winapp/foundation/ui/ItemHeaderBar.h"

#include <wx/dcclient.h>
#include <wx/renderer.h>
#include <wx/settings.h>

#include <algorithm>

#include "platform/ui/messages.h"
#include "platform/ui/resources.h"

namespace {
constexpr int kDefaultWidths[ItemHeaderBar::kColumnCount] = {100, 60, 40, 40, 400, 60, 150, 1024};

UINT HeaderChangesMessage() {
  static const UINT message = pelmor::ui::RegisterWindowMessage("__KTItemHeaderChanges__");
  return message;
}
}  // namespace

ItemHeaderCtrl::ItemHeaderCtrl(wxWindow* parent, wxWindowID id) : wxHeaderCtrl(parent, id, wxDefaultPosition, wxDefaultSize, 0) {
  // The dragged width becomes the column's width while the drag runs.
  Bind(wxEVT_HEADER_RESIZING, [this](wxHeaderCtrlEvent& e) {
    SetColumnWidth(static_cast<unsigned>(e.GetColumn()), e.GetWidth());
    e.Skip();
  });
  Bind(wxEVT_HEADER_END_RESIZE, [this](wxHeaderCtrlEvent& e) {
    SetColumnWidth(static_cast<unsigned>(e.GetColumn()), e.GetWidth());
    e.Skip();
  });
}

void ItemHeaderCtrl::AppendColumn(const wxString& title, int width, int minWidth) {
  columns_.emplace_back(title, width, wxALIGN_LEFT, wxCOL_RESIZABLE);
  columns_.back().SetMinWidth(minWidth);
  SetColumnCount(static_cast<unsigned>(columns_.size()));
}

void ItemHeaderCtrl::SetColumnWidth(unsigned column, int width) {
  if (column >= columns_.size()) return;
  columns_[column].SetWidth(width);
  // The header redraws from the column's left edge to its right end. A header not laid out yet
  // has nothing to redraw (it paints the widths once it has a size), and one whose visible part
  // ends before the column would be asked for a rectangle of negative width: it redraws whole.
  const wxSize size = GetClientSize();
  if (size.x <= 0 || size.y <= 0) return;
  int start = 0;
  for (unsigned i = 0; i < column; ++i) start += columns_[i].GetWidth();
  if (start < size.x)
    UpdateColumn(column);
  else
    Refresh();
}

int ItemHeaderCtrl::ColumnWidth(unsigned column) const { return column < columns_.size() ? columns_[column].GetWidth() : 0; }

wxString ItemHeaderCtrl::ColumnTitle(unsigned column) const {
  return column < columns_.size() ? columns_[column].GetTitle() : wxString();
}

int ItemHeaderBar::DefaultColumnWidth(int column) {
  return column >= 0 && column < kColumnCount ? kDefaultWidths[column] : 0;
}

int ItemHeaderBar::MinColumnWidth(int column) { return column == kInfoColumn ? kMinInfoWidth : kMinColumnWidth; }

int ItemHeaderBar::ClampColumnWidth(int column, int width, int fallback) {
  if (column == kInfoColumn && width < kMinInfoWidth) width = kMinInfoWidth;
  // A column too narrow to grab would stay so in every log: it comes back at its default.
  if (width > kMaxColumnWidth || width < kMinColumnWidth) width = fallback;
  return std::clamp(width, MinColumnWidth(column), int{kMaxColumnWidth});
}

ItemHeaderBar::ItemHeaderBar() { HeaderChangesMessage(); }

ItemHeaderBar::~ItemHeaderBar() = default;

bool ItemHeaderBar::Create(wxWindow* frame, long style, int id) {
  barStyle_ = style & CBRS_ALL;
  if (!wxWindow::Create(frame, id, wxDefaultPosition, wxDefaultSize, (style & ~CBRS_ALL) | wxBORDER_NONE))
    return false;
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  header_ = new ItemHeaderCtrl(this, kHeaderId);
  header_->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  {
    wxClientDC dc(this);
    dc.SetFont(header_->GetFont());
    const wxSize sample = dc.GetTextExtent("WTpgj");
    sampleWidth_ = sample.x;
    sampleHeight_ = sample.y;
  }
  // The toolkit's header needs some room around its text; never less than the sample height.
  sampleHeight_ = std::max(sampleHeight_, header_->GetBestSize().y);
  for (int column = 0; column < kColumnCount; ++column) {
    std::string text = pelmor::ui::LoadResourceString(static_cast<UINT>(kFirstTextId + column));
    header_->AppendColumn(wxString::FromUTF8(text), kDefaultWidths[column], MinColumnWidth(column));
  }
  trackedColumn_ = 0;
  trackedWidth_ = kDefaultWidths[0];
  // Full width; the header's height plus the edge above and below it.
  SetMinSize(wxSize(-1, sampleHeight_ + 2));
  header_->Bind(wxEVT_HEADER_RESIZING, [this](wxHeaderCtrlEvent& e) {
    OnColumnResizing(e.GetColumn(), e.GetWidth());
    e.Skip();
  });
  header_->Bind(wxEVT_HEADER_END_RESIZE, [this](wxHeaderCtrlEvent& e) {
    OnColumnResizing(e.GetColumn(), e.GetWidth());
    e.Skip();
  });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    PlaceHeader();
    e.Skip();
  });
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    // An etched edge: a shadow line with a highlight line inside it.
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.DrawRectangle(0, 0, size.x - 1, size.y - 1);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DHIGHLIGHT)));
    dc.DrawRectangle(1, 1, size.x - 1, size.y - 1);
  });
  PlaceHeader();
  return true;
}

void ItemHeaderBar::PlaceHeader() {
  if (!header_) return;
  const wxSize client = GetClientSize();
  header_->SetSize(1, 1, std::max(0, client.x - 2), sampleHeight_);
}

int ItemHeaderBar::ColumnCount() const { return header_ ? static_cast<int>(header_->GetColumnCount()) : 0; }

std::string ItemHeaderBar::ColumnText(int column) const {
  if (column < 0 || column >= ColumnCount()) return {};
  return header_->ColumnTitle(static_cast<unsigned>(column)).utf8_string();
}

int ItemHeaderBar::GetColumnWidths(int count, int* widths) const {
  int written = 0;
  for (; written < count && written < ColumnCount(); ++written) {
    widths[written] = written == trackedColumn_ ? trackedWidth_
                                                : header_->ColumnWidth(static_cast<unsigned>(written));
  }
  return written;
}

bool ItemHeaderBar::SetColumnWidth(int column, int width) {
  if (column < 0 || column >= ColumnCount()) return false;
  width = ClampColumnWidth(column, width, kDefaultWidths[column]);
  header_->SetColumnWidth(static_cast<unsigned>(column), width);
  if (column == trackedColumn_) trackedWidth_ = width;
  return true;
}

void ItemHeaderBar::OnColumnResizing(int column, int width) {
  trackedColumn_ = column;
  trackedWidth_ = width;
  if (GetParent()) pelmor::ui::PostMessage(GetParent(), HeaderChangesMessage(), 0, 0);
}
