#include "application/winapp/render/RequestDetailWnd.h"

#include <wx/clipbrd.h>
#include <wx/dataview.h>
#include <wx/dataobj.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include <algorithm>
#include <new>

#include "application/winapp/foundation/ui/KanaWidth.h"
#include "application/winapp/foundation/ui/ResourceImage.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "platform/com/bstr.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"
#include "platform/ui/toolkit_windows.h"
#include "platform/win/report.h"

namespace {
constexpr char kSource[] = "RequestDetailWnd.cpp";

// Which row of the list a tree-list item is: an index into the row data, or none for a node.
class RowIndex final : public wxClientData {
 public:
  explicit RowIndex(std::size_t i) : index(i) {}
  std::size_t index;
};
}  // namespace

// ---- helpers

std::vector<DataSpan> CollectDataSpans(UsbDB::IUsbDataBytes* bytes, IHilightDataPacketSink* sink) {
  std::vector<DataSpan> spans;
  if (!bytes || !sink) return spans;
  const ULONG n = bytes->GetCount();
  ULONG transaction = 0, start = 0, length = 0;
  auto finish = [&] {
    if (!length) return;
    ULONG row = 0;
    if (sink->HilightDataPacket(transaction, &row) == S_OK)
      spans.push_back(DataSpan{row, 0, static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(length)});
    length = 0;
  };
  for (ULONG i = 0; i < n; ++i) {
    ComPtr<UsbDB::IUsbDataByte> byte;
    if (bytes->GetAt(i, &byte) != S_OK || !byte) continue;
    const ULONG t = byte->GetTransactionIndex();
    if (length && t != transaction) finish();
    if (!length) {
      transaction = t;
      start = byte->GetOffset();
    }
    ++length;
  }
  finish();
  return spans;
}

std::string FormatDetailCopyText(const UsbDB::SetupContentsLines& lines) {
  std::vector<std::pair<std::string, std::string>> wide;
  std::size_t n = 0;
  for (const auto& [name, value] : lines) {
    wide.emplace_back(ToFullWidthKana(name), ToFullWidthKana(value));
    n = std::max(n, DisplayWidth(wide.back().first));
  }
  // Padded to the columns the names take on screen, so that the bars stand in one column whatever
  // the language.
  std::string text;
  for (const auto& [name, value] : wide) {
    text += name;
    text.append(n + 1 - DisplayWidth(name), ' ');
    text += "| ";
    text += value;
    text += "\r\n";
  }
  return text;
}

DetailOptions DetailOptionsForMethod(int method) { return DetailOptions{method == 0, method == 2}; }

// ---- the window

RequestDetailWnd::RequestDetailWnd(ULONG key, UsbDB::IUsbSetupContentsTree* contents, wxWindow* owner,
                                   wxSize* sizeRecord, RequestDetailWndManager* manager, IFloatTrackBar* slider)
    : FloatBarBase(owner, slider, ResourceWxText(kIdsDetailTitle), wxDefaultPosition,
                   sizeRecord && sizeRecord->x > 0 && sizeRecord->y > 0 ? *sizeRecord : wxSize(440, 300)),
      key_(key),
      contents_(contents),
      size_(sizeRecord),
      manager_(manager) {
  MakeToolbar();
  list_ = new wxTreeListCtrl(this, 4096, wxDefaultPosition, wxDefaultSize, wxTL_SINGLE);
  list_->SetBackgroundColour(InfoBackground());
  list_->GetView()->SetBackgroundColour(InfoBackground());
  const wxVector<wxBitmapBundle> icons = RowIconBundles();
  if (!icons.empty()) list_->SetImages(icons);
  hasIcons_ = icons.size() >= 3;
  list_->AppendColumn(ResourceWxText(kIdsDetailName), 180);
  list_->AppendColumn(ResourceWxText(kIdsDetailValue), 240);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(tools_, 0, wxEXPAND);
  sizer->Add(list_, 1, wxEXPAND);
  SetSizer(sizer);

  list_->Bind(wxEVT_TREELIST_SELECTION_CHANGED, [this](wxTreeListEvent& e) { SelectRow(e.GetItem()); });
  // The list takes a right click itself (on a row or below the rows) and says so by its own event.
  list_->Bind(wxEVT_TREELIST_ITEM_CONTEXT_MENU, [this](wxTreeListEvent&) { ShowCommandMenu(wxDefaultPosition); });
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (!OnKey(e)) e.Skip();
  });
  // The fade stays while the user drags the list's scroll thumb.
  list_->GetView()->Bind(wxEVT_SCROLLWIN_THUMBTRACK, [this](wxScrollWinEvent& e) {
    fadeLocked_ = true;
    e.Skip();
  });
  list_->GetView()->Bind(wxEVT_SCROLLWIN_THUMBRELEASE, [this](wxScrollWinEvent& e) {
    fadeLocked_ = false;
    e.Skip();
  });
  RelayMouseMoves(list_);
  RelayMouseMoves(tools_);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    // Only a size the user gives is kept for the next window, not the one taken for the content.
    // The inside is kept: the window manager's frame arrives after the window is shown, and the
    // next window's frame is added to it. The screen a maximised window fills is no such size.
    if (size_ && IsShown() && !IsMaximized() && !IsIconized() && GetClientSize() != fittedClient_)
      *size_ = GetClientSize();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });

  FillRows();
  ApplySliderLevel();
}

// Every way the window ends passes here (a parent taking it down, the delayed delete after Close);
// the toolkit's destroy event comes later, from its base class, when this part is gone already.
RequestDetailWnd::~RequestDetailWnd() {
  if (manager_) manager_->OnClosed(key_, this);
}

void RequestDetailWnd::MakeToolbar() {
  tools_ = new wxToolBar(this, 1020, wxDefaultPosition, wxDefaultSize, wxTB_FLAT | wxTB_HORIZONTAL);
  wxImage strip = LoadResourcePng(kDetailToolbarBitmap);
  if (strip.IsOk() && !strip.HasMask() && !strip.HasAlpha()) strip.SetMaskColour(0, 0, 255);
  const std::vector<wxImage> images = SplitImageStrip(strip, 16);
  auto bitmap = [&](std::size_t i) { return i < images.size() ? wxBitmap(images[i]) : wxBitmap(16, 16); };
  auto add = [&](int command, std::size_t image, wxItemKind kind = wxITEM_NORMAL) {
    const wxString tip = ResourceWxText(static_cast<UINT>(command));
    tools_->AddTool(pelmor::ui::WxCommandId(static_cast<UINT>(command)), tip, bitmap(image), tip, kind);
  };
  add(kCmdDetailExpandAll, 0);
  add(kCmdDetailCollapseAll, 1);
  tools_->AddSeparator();
  add(kCmdDetailCopy, 2);
  tools_->AddSeparator();
  add(kCmdDetailPrevious, 3);
  add(kCmdDetailNext, 4);
  tools_->AddSeparator();
  add(kCmdDetailPin, 5, wxITEM_CHECK);
  tools_->Realize();
  auto id = [](int c) { return pelmor::ui::WxCommandId(static_cast<UINT>(c)); };
  tools_->Bind(wxEVT_TOOL, [this](wxCommandEvent&) { ExpandAll(); }, id(kCmdDetailExpandAll));
  tools_->Bind(wxEVT_TOOL, [this](wxCommandEvent&) { CollapseAll(); }, id(kCmdDetailCollapseAll));
  tools_->Bind(wxEVT_TOOL, [this](wxCommandEvent&) { CopyText(); }, id(kCmdDetailCopy));
  tools_->Bind(wxEVT_TOOL, [this](wxCommandEvent&) { Jump(false); }, id(kCmdDetailPrevious));
  tools_->Bind(wxEVT_TOOL, [this](wxCommandEvent&) { Jump(true); }, id(kCmdDetailNext));
  tools_->Bind(wxEVT_TOOL, [this](wxCommandEvent& e) { pinned_ = e.IsChecked(); }, id(kCmdDetailPin));

  // The context menu offers the toolbar's commands: a right click on a row, below the rows or on
  // the toolbar, and the keyboard's Menu key or Shift+F10.
  Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) { ShowCommandMenu(wxDefaultPosition); });
  // The toolbar keeps its right clicks to itself: a tool tells of its own, the bar beside the tools
  // only through the toolkit.
  tools_->Bind(wxEVT_TOOL_RCLICKED, [this](wxCommandEvent&) { ShowCommandMenu(wxDefaultPosition); });
  pelmor::ui::WatchToolbarContextPress(tools_, [this] { ShowCommandMenu(wxDefaultPosition); });
  Bind(wxEVT_DATAVIEW_COLUMN_HEADER_RIGHT_CLICK, [this](wxDataViewEvent&) { ShowCommandMenu(wxDefaultPosition); });
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { ExpandAll(); }, id(kCmdDetailExpandAll));
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { CollapseAll(); }, id(kCmdDetailCollapseAll));
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { CopyText(); }, id(kCmdDetailCopy));
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Jump(false); }, id(kCmdDetailPrevious));
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Jump(true); }, id(kCmdDetailNext));
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) { SetPinned(e.IsChecked()); }, id(kCmdDetailPin));
}

UINT DetailCommandHelpId(int command) {
  switch (command) {
    case kCmdDetailExpandAll: return 63396;
    case kCmdDetailCollapseAll: return 63397;
    case kCmdDetailPin: return 63398;
    case kCmdDetailCopy: return 63399;
    case kCmdDetailPrevious: return 63400;
    case kCmdDetailNext: return 63401;
    default: return 0;
  }
}

void RequestDetailWnd::ShowCommandMenu(const wxPoint& at) {
  wxMenu menu;
  auto item = [&](int command, wxItemKind kind = wxITEM_NORMAL) {
    return menu.Append(pelmor::ui::WxCommandId(static_cast<UINT>(command)), ResourceWxText(static_cast<UINT>(command)),
                       ResourceWxText(DetailCommandHelpId(command)), kind);
  };
  item(kCmdDetailExpandAll);
  item(kCmdDetailCollapseAll);
  menu.AppendSeparator();
  item(kCmdDetailCopy);
  menu.AppendSeparator();
  item(kCmdDetailPrevious);
  item(kCmdDetailNext);
  menu.AppendSeparator();
  item(kCmdDetailPin, wxITEM_CHECK)->Check(pinned_);
  PopupMenu(&menu, at);
}

// The keys the window takes while it has the keyboard: the context menu (beside the current row,
// or at the list's top left) and Ctrl+C or Ctrl+Insert for the copy as text.
bool RequestDetailWnd::OnKey(const wxKeyEvent& e) {
  const int key = e.GetKeyCode();
  const int modifiers = e.GetModifiers();
  if (((key == WXK_MENU || key == WXK_WINDOWS_MENU) && modifiers == wxMOD_NONE) ||
      (key == WXK_F10 && modifiers == wxMOD_SHIFT)) {
    wxPoint at = list_->GetView()->GetPosition() + wxPoint(8, 8);
    if (auto* view = dynamic_cast<wxDataViewCtrl*>(list_->GetView()); view && view->GetCurrentItem().IsOk()) {
      const wxRect row = view->GetItemRect(view->GetCurrentItem(), view->GetColumn(0));
      if (!row.IsEmpty()) at = ScreenToClient(view->GetMainWindow()->ClientToScreen(row.GetBottomLeft()));
    }
    ShowCommandMenu(at);
    return true;
  }
  if ((key == 'C' && modifiers == wxMOD_CONTROL) || (key == WXK_INSERT && modifiers == wxMOD_CONTROL)) {
    CopyText();
    return true;
  }
  return false;
}

void RequestDetailWnd::FitToContent() {
  const wxRect work = WorkAreaOf(this);
  // The name column holds the captions of the groups (a descriptor with its main values): it
  // shows them whole, the value column keeping at least a third of the work area when both do
  // not fit beside each other (the list's frame and scroll bar take the rest).
  constexpr int kListFrame = 100;
  ListFit fit = FitTreeListColumns(list_, work.width, work.width / 2);
  const int room = work.width - kListFrame;
  if (fit.name + fit.value > room) {
    fit.value = std::max(room - fit.name, std::min(fit.value, work.width / 3));
    fit.name = std::max(room - fit.value, 0);
    list_->SetColumnWidth(0, fit.name);
    list_->SetColumnWidth(1, fit.value);
  }
  const wxSize frame = GetSize() - GetClientSize();
  const wxSize recorded = size_ && size_->x > 0 && size_->y > 0 ? *size_ + frame : GetSize();
  const wxSize fitted = BarSizeForList(this, list_, fit, recorded, work);
  fittedClient_ = fitted - frame;  // set before the size events it causes
  SetSize(fitted);
}

void RequestDetailWnd::SetPinned(bool pinned) {
  pinned_ = pinned;
  tools_->ToggleTool(pelmor::ui::WxCommandId(kCmdDetailPin), pinned);
}

void RequestDetailWnd::FillRows() {
  list_->DeleteAllItems();
  rows_.clear();
  if (!contents_) return;
  ComPtr<UsbDB::IUsbSetupTreeNode> root;
  if (FAILED(contents_->GetRoot(&root)) || !root) return;
  ListNode(root.Get(), list_->GetRootItem(), 0);
}

void RequestDetailWnd::ListNode(UsbDB::IUsbSetupTreeNode* node, const wxTreeListItem& parent, int level) {
  pelmor::Bstr name;
  node->GetName(&name);
  const bool expanded = node->GetFlag() == 0;  // the flag marks a collapsed node
  const wxTreeListItem row =
      list_->AppendItem(parent, wxString::FromUTF8(name.Utf8()), Icon(expanded ? 0 : 1), Icon(0), nullptr);
  for (ULONG i = 0;; ++i) {
    ComPtr<UsbDB::IUsbSetupValue> value;
    const HRESULT hr = node->GetChildValue(i, &value);
    if (hr == S_OK && value) {
      pelmor::Bstr valueName, text;
      RowData data;
      value->Get(&valueName, &text, &data.bytes, &data.viewer);
      rows_.push_back(std::move(data));
      const wxTreeListItem item = list_->AppendItem(row, wxString::FromUTF8(valueName.Utf8()), Icon(2), Icon(2),
                                                    new RowIndex(rows_.size() - 1));
      list_->SetItemText(item, 1, wxString::FromUTF8(text.Utf8()));
      continue;
    }
    if (hr != S_FALSE) break;
    ComPtr<UsbDB::IUsbSetupTreeNode> child;
    if (node->GetChildNode(i, &child) != S_OK || !child) break;
    ListNode(child.Get(), row, level + 1);
  }
  if (expanded) list_->Expand(row);
}

bool RequestDetailWnd::ShowBar(bool show, bool toFront) {
  if (!show) {
    Hide();
    return true;
  }
  // A window the user minimised from its title bar has no other way back (a floating bar has no
  // taskbar entry): showing it restores it.
  if (IsIconized()) Iconize(false);
  if (!IsShown()) {
    // Both columns take the width of their contents and the window shows them (the last size
    // the user gave is the least).
    if (list_->GetFirstItem().IsOk() && list_->GetNextItem(list_->GetFirstItem()).IsOk()) FitToContent();
    ShowWithoutActivating();
    if (toFront) Raise();  // a window just shown is not made the active one
    return true;
  }
  // A window already shown is brought to the top without the activation: the keyboard stays
  // where the user works.
  if (toFront && !pelmor::ui::RaiseWithoutActivating(this)) Raise();
  return true;
}

bool RequestDetailWnd::CloseBar(unsigned flags) {
  if (pinned_ && !(flags & kCloseEvenPinned)) return true;
  if (Slider()) Slider()->Hide();
  if (flags & kCloseNow) {
    if (manager_) manager_->OnClosed(key_, this);
    manager_ = nullptr;
    Destroy();
  } else {
    CallAfter([this] { Close(); });
  }
  return true;
}

void RequestDetailWnd::ExpandAll() {
  for (wxTreeListItem item = list_->GetFirstItem(); item.IsOk(); item = list_->GetNextItem(item)) list_->Expand(item);
}

void RequestDetailWnd::CollapseAll() {
  const wxTreeListItem first = list_->GetFirstItem();
  if (first.IsOk()) list_->Collapse(first);
}

bool RequestDetailWnd::CopyText() {
  UsbDB::SetupContentsLines lines;
  if (!contents_ || !UsbDB::ListSetupContents(contents_.Get(), lines)) return false;
  const std::string text = FormatDetailCopyText(lines);
  if (!wxTheClipboard->Open()) return false;
  wxTheClipboard->Clear();
  const bool ok = wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
  wxTheClipboard->Flush();
  wxTheClipboard->Close();
  return ok;
}

void RequestDetailWnd::Jump(bool forward) {
  if (!manager_ || !manager_->ViewSink()) {
    ReportInternalError(kSource, __LINE__);
    return;
  }
  manager_->ViewSink()->JumpToRequest(key_, forward, pinned_, GetScreenRect());
}

void RequestDetailWnd::SelectRow(const wxTreeListItem& item) {
  if (!item.IsOk() || !manager_ || !manager_->ViewSink()) return;
  const auto* index = dynamic_cast<RowIndex*>(list_->GetItemData(item));
  if (!index || index->index >= rows_.size()) return;
  const RowData& data = rows_[index->index];
  if (!data.bytes) return;
  // A value shown by an object viewer stays inert: no viewer ships with the program.
  if (data.viewer) return;
  wxBusyCursor busy;
  manager_->ViewSink()->ShowHilightItems(CollectDataSpans(data.bytes.Get(), manager_->ViewSink()));
}

// ---- the manager

RequestDetailWndManager::RequestDetailWndManager(IHilightDataPacketSink* view, wxWindow* ownerFrame)
    : view_(view), owner_(ownerFrame) {}

RequestDetailWndManager::~RequestDetailWndManager() {
  auto windows = windows_;
  windows_.clear();
  for (auto& [key, wnd] : windows) {
    wnd->Detach();
    wnd->Destroy();
  }
  if (slider_) {
    slider_->SetSink(nullptr);
    if (auto* impl = dynamic_cast<FloatTrackBar*>(slider_.Get()); impl && impl->Window()) impl->Window()->Destroy();
  }
}

HRESULT RequestDetailWndManager::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IFloatTrackBarSink::iid || iid == IUnknown::iid) {
    *out = static_cast<IFloatTrackBarSink*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

RequestDetailWnd* RequestDetailWndManager::FindWindow(ULONG key) const {
  auto it = windows_.find(key);
  return it == windows_.end() ? nullptr : it->second;
}

bool RequestDetailWndManager::ShowAll(bool show) {
  for (auto& [key, wnd] : windows_) wnd->ShowBar(show, false);
  return true;
}

bool RequestDetailWndManager::SetOptions(bool several, bool closeOnDeactivation) {
  several_ = several;
  closeOnDeactivation_ = closeOnDeactivation;
  return true;
}

bool RequestDetailWndManager::OpenDetail(ULONG key, UsbDB::IUsbSetupContentsTree* contents, const wxRect& placement,
                                         wxSize* sizeRecord) {
  return OpenDetail(key, contents, placement, sizeRecord, wxGetKeyState(WXK_SHIFT));
}

bool RequestDetailWndManager::OpenDetail(ULONG key, UsbDB::IUsbSetupContentsTree* contents, const wxRect& placement,
                                         wxSize* sizeRecord, bool keepOthers) {
  if (!slider_) {
    ComPtr<IFloatTrackBar> slider;
    if (!CreateFloatTrackBar(owner_, &slider)) return false;
    slider->SetRange(255, 5, 10);
    slider->SetEmphasis(true);
    slider->SetPos(FadeLevelForRequestWindows());
    slider->SetSink(this);
    slider_ = slider;
  }
  auto* wnd = new (std::nothrow) RequestDetailWnd(key, contents, owner_, sizeRecord, this, slider_.Get());
  if (!wnd) return false;
  wnd->Move(placement.GetTopLeft());
  if (!several_ && !keepOthers) {
    auto others = windows_;
    for (auto& [k, other] : others) other->CloseBar(0);
  }
  windows_[key] = wnd;  // a window already there under the key is only dropped from the map
  wnd->ShowBar(true, true);
  return true;
}

bool RequestDetailWndManager::CloseFrom(ULONG key) {
  std::vector<RequestDetailWnd*> closing;
  for (auto it = windows_.lower_bound(key); it != windows_.end(); ++it) closing.push_back(it->second);
  for (RequestDetailWnd* wnd : closing) wnd->CloseBar(0);
  return true;
}

bool RequestDetailWndManager::ReleaseRemembered() {
  view_ = nullptr;
  return true;
}

bool RequestDetailWndManager::CloseAll() {
  auto windows = windows_;
  for (auto& [key, wnd] : windows) wnd->CloseBar(kCloseNow);
  return true;
}

std::vector<ULONG> RequestDetailWndManager::Keys() const {
  std::vector<ULONG> keys;
  for (auto& [key, wnd] : windows_) keys.push_back(key);
  return keys;
}

bool RequestDetailWndManager::OnClosed(ULONG key, RequestDetailWnd* wnd) {
  auto it = windows_.find(key);
  if (it == windows_.end()) {
    // A window replaced under its key is not in the map any more; only an unknown key is a fault.
    return false;
  }
  if (it->second == wnd) windows_.erase(it);
  return true;
}

bool RequestDetailWndManager::OnActivated(ULONG key, bool active) {
  if (closeOnDeactivation_ && !active) {
    RequestDetailWnd* wnd = FindWindow(key);
    if (!wnd) {
      ReportInternalError(kSource, __LINE__);
      return false;
    }
    wnd->CloseBar(0);
  }
  if (view_) view_->ActivateViewFrame(active);
  return true;
}

bool RequestDetailWndManager::OnValue(int value) {
  FadeLevelForRequestWindows() = value;
  for (auto& [key, wnd] : windows_) wnd->SetAlphaLevel(value);
  return true;
}
