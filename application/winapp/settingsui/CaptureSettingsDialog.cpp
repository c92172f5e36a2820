#include "application/winapp/settingsui/CaptureSettingsDialog.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/statline.h>

#include <algorithm>

#include "application/winapp/foundation/ui/SizeGrip.h"
#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"
#include "application/winapp/settings/SettingHelpers.h"
#include "application/winapp/settingsui/PageBase.h"
#include "application/winapp/settingsui/trigger/TriggerPages.h"
#include "platform/ui/messages.h"

namespace {

constexpr UINT kIdsFilterGroup = 62789, kIdsTriggerGroup = 62790, kIdsFilterPlaceholder = 62791,
               kIdsTriggerPlaceholder = 62792, kIdsBasicGroup = 62793, kIdsFilterFormat = 62794,
               kIdsTriggerFormat = 62795, kIdsActiveFolder = 62799, kIdsInactiveFolder = 62800, kIdsNotice = 62879,
               kIdsTitle = 63107, kIdsDuplicateName = 63144, kIdsRename = 63145, kIdsDelete = 63146,
               kIdsToggle = 63147, kIdsUp = 63148, kIdsDown = 63149, kIdsRenameHelp = 63151, kIdsDeleteHelp = 63152,
               kIdsToggleHelp = 63153, kIdsUpHelp = 63154, kIdsDownHelp = 63155;
constexpr UINT kPageCaptions[] = {63102, 63103, 63104, 63105, 63106};

// Images of the tree: groups closed/open, the pages, the sets; 11 and 12 a trigger set with
// its Start or Stop mark.
enum Image {
  kImageClosed = 0,
  kImageOpen = 1,
  kImageVbus = 4,
  kImagePort = 5,
  kImageLogOp = 6,
  kImageTemporary = 7,
  kImageFilter = 8,
  kImageTrigger = 9,
  kImagePretrigger = 10,
  kImageTriggerStart = 11,
  kImageTriggerStop = 12,
};
constexpr int kStateUnchecked = 0, kStateChecked = 1;

wxBitmap Art(const wxArtID& id) { return wxArtProvider::GetBitmap(id, wxART_OTHER, wxSize(16, 16)); }

// The trigger picture with a round mark in its lower right corner.
wxBitmap Marked(const wxBitmap& base, const wxColour& colour) {
  wxImage image = base.ConvertToImage();
  if (!image.HasAlpha()) image.InitAlpha();
  for (int y = 8; y < 16; ++y)
    for (int x = 8; x < 16; ++x) {
      const int dx = x - 12, dy = y - 12;
      if (dx * dx + dy * dy > 12) continue;
      image.SetRGB(x, y, colour.Red(), colour.Green(), colour.Blue());
      image.SetAlpha(x, y, 255);
    }
  return wxBitmap(image);
}

wxBitmap CheckBoxImage(wxWindow* win, bool checked) {
  wxBitmap bitmap(16, 16);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  wxRendererNative::Get().DrawCheckBox(win, dc, wxRect(1, 1, 14, 14), checked ? int(wxCONTROL_CHECKED) : 0);
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

}  // namespace

EntireLogPropertyDlg::EntireLogPropertyDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, ResourceWxText(kIdsTitle), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      model_(this) {
  CreateControls();
  noticeTimer_.SetOwner(this, 1);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    noticeTimer_.Stop();
    ShowNotice();
  }, 1);
}

void EntireLogPropertyDlg::ShowNotice() {
  if (!notice_ || !IsShown()) return;  // closed meanwhile: a message over a hidden dialog would never be drawn
  // The notice asks for a unit on the Port page: with one chosen there it has nothing to say,
  // and with none attached there is none to choose (the Port page says that itself).
  if ((port_ && port_->GetSelectedPort()) || !devices_ || devices_().empty()) {
    notice_ = false;
    return;
  }
  if (IsDialogMessageShowing()) {
    // Another message is up: the notice comes after it instead of inside its modal loop.
    noticeTimer_.StartOnce(200);
  } else if (IsEventLoopYielding()) {
    // The timer fired inside a yield (an idle handler's clipboard query): there the message
    // would get neither drawing nor input; it opens once the yield has returned.
    CallAfter([this] { ShowNotice(); });
  } else {
    notice_ = false;
    ShowDialogMessage(this, pelmor::ui::LoadResourceString(kIdsNotice), wxOK);
  }
}

EntireLogPropertyDlg::~EntireLogPropertyDlg() {
  noticeTimer_.Stop();
  for (auto& [id, entry] : sets_)
    if (entry.mediator) entry.mediator->Detach();
}

bool EntireLogPropertyDlg::SetConfig(const ComPtr<TotalSetting::Config>& config, PortDeviceSource devices) {
  config_ = config;
  devices_ = std::move(devices);
  return true;
}
bool EntireLogPropertyDlg::SetLogOpSetting(const ComPtr<TotalSetting::LogOpSetting>& node, int selfFiltering) {
  logOp_ = node;
  selfFiltering_ = selfFiltering;
  return true;
}
bool EntireLogPropertyDlg::SetTemporarySetting(const ComPtr<TotalSetting::TemporarySetting>& node) {
  temporary_ = node;
  return true;
}
bool EntireLogPropertyDlg::SetRTFilter(const ComPtr<TotalSetting::RTFilter>& node) {
  rtFilter_ = node;
  return true;
}
bool EntireLogPropertyDlg::SetTrigger(const ComPtr<TotalSetting::Trigger>& node) {
  trigger_ = node;
  return true;
}
bool EntireLogPropertyDlg::SetActiveRTFilterName(const std::string& name) {
  activeFilterNames_.assign(1, name);
  return true;
}
bool EntireLogPropertyDlg::SetActiveTriggerNames(const std::vector<std::string>& names) {
  activeTriggerNames_ = names;
  return true;
}

bool EntireLogPropertyDlg::GetActiveRTFilterName(std::string* out) const {
  out->clear();
  if (activeFilterNames_.empty()) return false;
  *out = activeFilterNames_.front();
  return true;
}

bool EntireLogPropertyDlg::GetActiveTriggerNames(std::vector<std::string>* out) const {
  *out = activeTriggerNames_;
  return !out->empty();
}

// ---- building ----

void EntireLogPropertyDlg::CreateControls() {
  SetClientSize(620, 420);
  tree_ = new wxTreeCtrl(this, kTreeId, wxPoint(8, 8), wxSize(200, 360),
                         wxTR_DEFAULT_STYLE | wxTR_HIDE_ROOT | wxTR_EDIT_LABELS | wxTR_SINGLE);
  pageArea_ = new wxWindow(this, kPageAreaId, wxPoint(216, 8), wxSize(396, 360));
  pageArea_->Hide();
  auto* line = new wxStaticLine(this, kLineId, wxPoint(8, 376), wxSize(604, 2));
  // The toolkit's own labels, its mnemonics included, in every language; both buttons as wide as
  // the wider label needs.
  auto* ok = new wxButton(this, wxID_OK);
  auto* cancel = new wxButton(this, wxID_CANCEL);
  ok->SetDefault();
  wxSize b = ok->GetBestSize();
  b.IncTo(cancel->GetBestSize());
  const int grip = std::max(0, SizeGrip::DefaultSize().x - 6);  // the size grip keeps clear of Cancel
  ok->SetSize(620 - 2 * (b.x + 8) - grip, 420 - b.y - 8, b.x, b.y);
  cancel->SetSize(620 - (b.x + 8) - grip, 420 - b.y - 8, b.x, b.y);
  grip_ = new SizeGrip(this);
  grip_->Place();
  line->SetPosition(wxPoint(8, 420 - b.y - 16));
  tree_->SetSize(200, 420 - b.y - 32);
  pageArea_->SetSize(396, 420 - b.y - 32);
  CreateImages();

  tree_->Bind(wxEVT_TREE_SEL_CHANGED, &EntireLogPropertyDlg::OnSelChanged, this);
  // A page about to show a message on one of its fields (a number out of range found by OK,
  // which goes through every page) comes forward first.
  Bind(EVT_SHOW_PAGE, [this](wxCommandEvent& e) {
    for (int k = 0; k < kBasicCount; ++k) {
      if (!basics_[k].wnd || basics_[k].wnd != e.GetEventObject() || !basicItems_[k].IsOk()) continue;
      tree_->EnsureVisible(basicItems_[k]);
      tree_->SelectItem(basicItems_[k]);
      ShowPageOf(DataOf(basicItems_[k]));
      return;
    }
    e.Skip();
  });
  tree_->Bind(wxEVT_TREE_ITEM_EXPANDING, [this](wxTreeEvent& e) {
    if (!DataOf(e.GetItem())) tree_->SetItemImage(e.GetItem(), kImageOpen);
  });
  tree_->Bind(wxEVT_TREE_ITEM_COLLAPSING, [this](wxTreeEvent& e) {
    if (!DataOf(e.GetItem())) tree_->SetItemImage(e.GetItem(), kImageClosed);
  });
  tree_->Bind(wxEVT_TREE_BEGIN_LABEL_EDIT, [this](wxTreeEvent& e) {
    if (!SetIdOf(e.GetItem())) e.Veto();
  });
  tree_->Bind(wxEVT_TREE_END_LABEL_EDIT, [this](wxTreeEvent& e) {
    e.Veto();  // the text follows the model
    if (e.IsEditCancelled()) return;
    // A name is one line: a pasted text ends at its first line break, as in a one-line edit.
    std::string name = e.GetLabel().utf8_string();
    name.erase(std::min(name.size(), name.find_first_of("\r\n")));
    if (name.empty()) return;
    // Renamed once the tree has finished the edit (the rename rebuilds the items), and before OK
    // takes the sets when OK ended the edit.
    pendingRename_ = {e.GetItem(), name};
    CallAfter([this] { RenamePending(); });
  });
  tree_->Bind(wxEVT_TREE_KEY_DOWN, &EntireLogPropertyDlg::OnKeyDown, this);
  tree_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
    // Space toggles only a filter's box; the tree's own toggling of other items is kept out.
    if (e.GetKeyCode() == WXK_SPACE) {
      SpaceKey(tree_->GetFocusedItem());
      return;
    }
    // The keyboard's context menu: the Menu key or Shift+F10.
    if ((e.GetKeyCode() == WXK_MENU && e.GetModifiers() == wxMOD_NONE) ||
        (e.GetKeyCode() == WXK_F10 && e.GetModifiers() == wxMOD_SHIFT)) {
      const wxTreeItemId item = tree_->GetFocusedItem();
      wxRect text;
      if (item.IsOk() && tree_->GetBoundingRect(item, text, true)) ShowSetMenu(item, text.GetBottomLeft());
      return;
    }
    e.Skip();
  });
  // A click on a filter's box toggles the box and selects nothing (the toolkit's tree would select
  // the filter and show its page); a double click is two clicks.
  auto boxPress = [this](wxMouseEvent& e) {
    int flags = 0;
    const wxTreeItemId item = tree_->HitTest(e.GetPosition(), flags);
    if (!item.IsOk() || !(flags & wxTREE_HITTEST_ONITEMSTATEICON) || !SetIdOf(item)) {
      e.Skip();
      return;
    }
    tree_->SetFocus();
    ClickBox(item);
  };
  tree_->Bind(wxEVT_LEFT_DOWN, boxPress);
  tree_->Bind(wxEVT_LEFT_DCLICK, boxPress);
  // A right press selects nothing (the toolkit's tree would select the item under it and show its
  // page); on a set it opens that set's menu once the press has been handled.
  tree_->Bind(wxEVT_RIGHT_DOWN, [this](wxMouseEvent& e) {
    tree_->SetFocus();
    int flags = 0;
    const wxTreeItemId item = tree_->HitTest(e.GetPosition(), flags);
    const auto id = item.IsOk() && (flags & wxTREE_HITTEST_ONITEM) ? SetIdOf(item) : std::nullopt;
    if (!id) return;
    const wxPoint at = e.GetPosition();
    CallAfter([this, set = *id, at] {
      const wxTreeItemId now = SetItemOf(set);
      if (now.IsOk()) ShowSetMenu(now, at);
    });
  });
  tree_->Bind(wxEVT_TREE_BEGIN_DRAG, &EntireLogPropertyDlg::OnBeginDrag, this);
  // While a set is dragged the tree holds the mouse: its moves show where the set would land,
  // releasing the button drops it there.
  tree_->Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
    if (dragged_)
      DragOver(e.GetPosition());
    else
      e.Skip();
  });
  tree_->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
    if (dragged_)
      DropAt(e.GetPosition());
    else
      e.Skip();
  });
  tree_->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { EndDrag(); });
  // While the tree holds the mouse the keys go to the tree alone, the dialog's key hook never
  // sees them: during a drag they do nothing but Escape, which ends the drag without a drop.
  tree_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
    if (!dragged_)
      e.Skip();
    else if (e.GetKeyCode() == WXK_ESCAPE)
      EndDrag();
  });
  // While a set's name is edited in place, Escape and Return end the edit, not the dialog.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (tree_->GetEditControl() && (e.GetKeyCode() == WXK_ESCAPE || e.GetKeyCode() == WXK_RETURN ||
                                    e.GetKeyCode() == WXK_NUMPAD_ENTER)) {
      e.DoAllowNextEvent();
      return;
    }
    e.Skip();
  });
  Bind(wxEVT_BUTTON, &EntireLogPropertyDlg::OnOk, this, wxID_OK);
  Bind(wxEVT_SIZE, &EntireLogPropertyDlg::OnSize, this);
  for (UINT command : {kCmdRenameSet, kCmdDeleteSet, kCmdToggleSet, kCmdSetUp, kCmdSetDown, 32840u, 32841u})
    Bind(
        wxEVT_MENU,
        [this, command](wxCommandEvent&) {
          if (menuSet_) RunCommand(command, SetItemOf(*menuSet_));
        },
        pelmor::ui::WxCommandId(command));
}

void EntireLogPropertyDlg::CreateImages() {
  auto* normal = new wxImageList(16, 16, true, 13);
  const wxBitmap trigger = Art(wxART_EXECUTABLE_FILE);
  const wxBitmap images[] = {Art(wxART_FOLDER),
                             Art(wxART_FOLDER_OPEN),
                             Marked(Art(wxART_NORMAL_FILE), *wxGREEN),
                             Marked(Art(wxART_NORMAL_FILE), *wxRED),
                             Art(wxART_REPORT_VIEW),
                             Art(wxART_HARDDISK),
                             Art(wxART_LIST_VIEW),
                             Art(wxART_FOLDER),
                             Art(wxART_FIND),
                             trigger,
                             Art(wxART_TIP),
                             Marked(trigger, wxColour(0, 160, 0)),
                             Marked(trigger, *wxRED)};
  for (const wxBitmap& b : images) normal->Add(b);
  tree_->AssignImageList(normal);
  auto* state = new wxImageList(16, 16, true, 2);
  state->Add(CheckBoxImage(this, false));
  state->Add(CheckBoxImage(this, true));
  tree_->AssignStateImageList(state);
}

void EntireLogPropertyDlg::PreparePage(wxWindow* wnd) {
  if (initialising_) {
    const wxSize s = wnd->GetSize();
    largestPage_.x = std::max(largestPage_.x, s.x);
    largestPage_.y = std::max(largestPage_.y, s.y);
  }
  wnd->Hide();
  wnd->SetSize(pageArea_->GetRect());
  wnd->MoveAfterInTabOrder(tree_);  // Tab from the tree goes into the page shown
  layout_.SetAnchor(wnd, AnchorStretchXY);
}

bool EntireLogPropertyDlg::AddBasicPage(BasicPage page, int image) {
  Basic& b = basics_[page];
  bool made = false;
  switch (page) {
    case kPortPage: {
      ILogPropertyPageControl* p = nullptr;
      IGetPortDescription* port = nullptr;
      made = CreatePortSettingPage(&p, &b.wnd, kTemplatePortPage, this, devices_, config_, &port);
      if (made) b.page = ComPtr<ILogPropertyPageControl>::Attach(p), port_ = ComPtr<IGetPortDescription>::Attach(port);
      break;
    }
    case kLogOpPage: {
      ILogOpSettingPage* p = nullptr;
      made = CreateLogOpSettingPage(&p, &b.wnd, kTemplateLogOpPage, this, port_, logOp_, selfFiltering_);
      if (made) logOpPage_ = ComPtr<ILogOpSettingPage>::Attach(p), b.page = logOpPage_.Get();
      break;
    }
    case kVbusPage: {
      ILogPropertyPageControl* p = nullptr;
      made = CreateVbusSettingPage(&p, &b.wnd, kTemplateVbusPage, this, port_, logOp_);
      if (made) b.page = ComPtr<ILogPropertyPageControl>::Attach(p);
      break;
    }
    case kTemporaryPage: {
      ILogPropertyPageControl* p = nullptr;
      made = CreateTemporarySettingPage(&p, &b.wnd, kTemplateTemporaryPage, this, temporary_);
      if (made) b.page = ComPtr<ILogPropertyPageControl>::Attach(p);
      break;
    }
    default:
      break;
  }
  if (!made) return false;
  PreparePage(b.wnd);
  basicItems_[page] = tree_->AppendItem(basicGroup_, ResourceWxText(kPageCaptions[page]), image, image,
                                        new TreeData(TreeData::Basic, page));
  return basicItems_[page].IsOk();
}

bool EntireLogPropertyDlg::MakeMediator(int id, SetEntry* entry, ComPtr<IChangeNotify>& notifier) {
  IMediator* mediator = nullptr;
  if (!CreateChangeNotifyMediator([this, id] { OnSetChanged(id); }, &mediator)) return false;
  entry->mediator = ComPtr<IMediator>::Attach(mediator);
  IChangeNotify* notify = nullptr;
  entry->mediator->GetChangeNotify(&notify);
  notifier = ComPtr<IChangeNotify>::Attach(notify);
  return true;
}

bool EntireLogPropertyDlg::MakeFilterEntry(int id, const ComPtr<TotalSetting::RTFilter::Setting>& set,
                                           const std::string& name) {
  SetEntry entry;
  entry.filter = true;
  ComPtr<IChangeNotify> notifier;
  if (!MakeMediator(id, &entry, notifier)) return false;
  ILogPropertyPageControl4RtFilter* page = nullptr;
  if (!CreateRTFilterSettingPage(&page, &entry.wnd, kTemplateRtFilterPage, this, port_, notifier, set)) {
    entry.mediator->Detach();
    return false;
  }
  entry.filterPage = ComPtr<ILogPropertyPageControl4RtFilter>::Attach(page);
  page->SetName(name.c_str());
  PreparePage(entry.wnd);
  sets_[id] = std::move(entry);
  return true;
}

bool EntireLogPropertyDlg::MakeTriggerEntry(int id, const ComPtr<TotalSetting::Trigger::Setting>& set) {
  SetEntry entry;
  ComPtr<IChangeNotify> notifier;
  if (!MakeMediator(id, &entry, notifier)) return false;
  ILogPropertyPageControl4Trigger* page = nullptr;
  if (!CreateTriggerSettingPage(&page, &entry.wnd, kTemplateTriggerSetPage, this, port_, notifier, logOp_, set,
                                triggerInputs_, triggerOutputs_)) {
    entry.mediator->Detach();
    return false;
  }
  entry.trigger = ComPtr<ILogPropertyPageControl4Trigger>::Attach(page);
  page->SetName(set->KeyText().c_str());
  PreparePage(entry.wnd);
  sets_[id] = std::move(entry);
  return true;
}

bool EntireLogPropertyDlg::BuildDialog() {
  if (built_) return true;
  built_ = true;
  initialising_ = true;
  layout_.Attach(this, AnchorStretchXY);
  layout_.SetAnchor(tree_, AnchorStretchY);
  layout_.SetAnchor(FindWindow(wxID_OK), AnchorMoveXY);
  layout_.SetAnchor(FindWindow(wxID_CANCEL), AnchorMoveXY);
  LayoutAnchor lineAnchor;
  layout_.SetAnchor(FindWindow(kLineId), *MergeLayoutAnchor(&lineAnchor, AnchorMoveY, AnchorStretchX));

  const wxTreeItemId root = tree_->AddRoot("");
  auto group = [&](const wxTreeItemId& parent, UINT text) {
    return tree_->AppendItem(parent, ResourceWxText(text), kImageClosed, kImageClosed);
  };
  basicGroup_ = group(root, kIdsBasicGroup);
  const int images[] = {kImagePort, kImageLogOp, kImageVbus, kImageTemporary};
  for (int k = kPortPage; k <= kTemporaryPage; ++k)
    if (!AddBasicPage(static_cast<BasicPage>(k), images[k])) {
      initialising_ = false;
      return false;
    }

  filterGroup_ = group(root, kIdsFilterGroup);
  if (rtFilter_) {
    for (std::size_t n = 0;; ++n) {
      TotalSetting::RTFilter::Setting* raw = nullptr;
      if (!GetChildSettingAt(rtFilter_->Settings(), n, &raw)) break;
      ComPtr<TotalSetting::RTFilter::Setting> set = ComPtr<TotalSetting::RTFilter::Setting>::Attach(raw);
      const bool checked = std::find(activeFilterNames_.begin(), activeFilterNames_.end(), set->KeyText()) !=
                           activeFilterNames_.end();
      const int id = model_.AddFilterSet(set->KeyText(), checked);
      if (!MakeFilterEntry(id, set, set->KeyText())) {
        initialising_ = false;
        return false;
      }
    }
  }

  triggerGroup_ = group(root, kIdsTriggerGroup);
  if (trigger_ && trigger_->GetCommonSetting()) {
    ITriggerType* in = nullptr;
    ITriggerType* out = nullptr;
    if (CreateTriggerInTypeCtrl(&in, trigger_->GetCommonSetting())) triggerInputs_ = ComPtr<ITriggerType>::Attach(in);
    if (CreateTriggerOutTypeCtrl(&out, trigger_->GetCommonSetting())) triggerOutputs_ = ComPtr<ITriggerType>::Attach(out);
  }
  activeFolder_ = group(triggerGroup_, kIdsActiveFolder);
  inactiveFolder_ = group(triggerGroup_, kIdsInactiveFolder);
  if (trigger_) {
    using TSet = TotalSetting::Trigger::Setting;
    std::vector<CaptureSettingsTreeModel::TriggerSetInit> inits;
    std::vector<ComPtr<TSet>> sets;
    for (std::size_t n = 0;; ++n) {
      TSet* raw = nullptr;
      if (!GetChildSettingAt(trigger_->Settings(), n, &raw)) break;
      sets.push_back(ComPtr<TSet>::Attach(raw));
      inits.push_back({sets.back()->KeyText(), sets.back()->GetInt(TSet::StartOnTrigger) != 0,
                       sets.back()->GetInt(TSet::StopOnTrigger) != 0});
    }
    const std::vector<int> ids = model_.AddTriggerSets(inits, activeTriggerNames_);
    for (std::size_t k = 0; k < ids.size(); ++k)
      if (!MakeTriggerEntry(ids[k], sets[k])) {
        initialising_ = false;
        return false;
      }
  }
  {
    Basic& b = basics_[kPretriggerPage];
    ILogPropertyPageControl* p = nullptr;
    if (trigger_ && trigger_->GetCommonSetting() && triggerInputs_ && triggerOutputs_ &&
        CreatePretriggerPage(&p, &b.wnd, kTemplatePretriggerPage, this, port_,
                             ComPtr<TotalSetting::Trigger::CommonSetting>(trigger_->GetCommonSetting()),
                             triggerInputs_, triggerOutputs_)) {
      b.page = ComPtr<ILogPropertyPageControl>::Attach(p);
      PreparePage(b.wnd);
    }
  }
  basicItems_[kPretriggerPage] = tree_->AppendItem(
      triggerGroup_, ResourceWxText(kPageCaptions[kPretriggerPage]), kImagePretrigger, kImagePretrigger,
      new TreeData(basics_[kPretriggerPage].page ? TreeData::Basic : TreeData::Empty, kPretriggerPage));

  model_.EnsurePlaceholders();
  SyncSetItems();
  tree_->ExpandAll();
  FitPageArea();
  minimum_ = GetSize();
  SetMinSize(minimum_);
  // Over the middle of the window it belongs to, at the same place at every opening.
  CentreOnParent();
  wxTreeItemIdValue cookie;
  tree_->SelectItem(tree_->GetFirstChild(root, cookie));
  initialising_ = false;
  if (!tree_->GetSelection().IsOk() || !shown_) ShowPageOf(DataOf(basicItems_[kPortPage]));
  noticeTimer_.StartOnce(500);
  return true;
}

void EntireLogPropertyDlg::FitPageArea() {
  // The page area takes the largest page; the tree keeps its height and scrolls.
  const wxSize area = pageArea_->GetSize();
  const wxSize grow(std::max(0, largestPage_.x - area.x), std::max(0, largestPage_.y - area.y));
  if (grow.x || grow.y) {
    SetSize(GetSize() + grow);
    layout_.Resize();
  }
}

int EntireLogPropertyDlg::ShowModal() {
  BuildDialog();
  return wxDialog::ShowModal();
}

wxWindow* EntireLogPropertyDlg::Grip() const { return grip_; }

void EntireLogPropertyDlg::OnSize(wxSizeEvent& event) {
  layout_.Resize();
  if (grip_) grip_->Place();
  event.Skip();
}

// ---- the tree ----

const EntireLogPropertyDlg::TreeData* EntireLogPropertyDlg::DataOf(const wxTreeItemId& item) const {
  return item.IsOk() ? static_cast<const TreeData*>(tree_->GetItemData(item)) : nullptr;
}

std::optional<int> EntireLogPropertyDlg::SetIdOf(const wxTreeItemId& item) const {
  const TreeData* d = DataOf(item);
  if (!d || d->kind != TreeData::Set) return std::nullopt;
  return d->index;
}

wxTreeItemId EntireLogPropertyDlg::GroupItem(SetPlace place) const {
  switch (place) {
    case SetPlace::Filter:
      return filterGroup_;
    case SetPlace::Active:
      return activeFolder_;
    case SetPlace::Inactive:
      break;
  }
  return inactiveFolder_;
}

wxTreeItemId EntireLogPropertyDlg::SetItemOf(int id) const {
  for (SetPlace place : {SetPlace::Filter, SetPlace::Active, SetPlace::Inactive}) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree_->GetFirstChild(GroupItem(place), cookie); c.IsOk();
         c = tree_->GetNextChild(GroupItem(place), cookie))
      if (SetIdOf(c) == id) return c;
  }
  return {};
}

void EntireLogPropertyDlg::FillFolder(const wxTreeItemId& folder, SetPlace place) {
  for (const SetItem& s : model_.Items(place)) {
    int image = place == SetPlace::Filter ? kImageFilter : kImageTrigger;
    if (place != SetPlace::Filter && !s.placeholder) image = s.start ? kImageTriggerStart : s.stop ? kImageTriggerStop : image;
    const wxTreeItemId item =
        tree_->AppendItem(folder, wxString::FromUTF8(s.name), image, image, new TreeData(TreeData::Set, s.id));
    if (place == SetPlace::Filter) tree_->SetItemState(item, s.checked ? kStateChecked : kStateUnchecked);
  }
}

void EntireLogPropertyDlg::SyncSetItems() {
  const std::optional<int> selected = SetIdOf(tree_->GetSelection());
  const wxTreeItemId folder = selected ? tree_->GetItemParent(tree_->GetSelection()) : wxTreeItemId();
  ClearDropFeedback();  // its items go; the next move of a drag shows it again
  syncing_ = true;
  for (SetPlace place : {SetPlace::Filter, SetPlace::Active, SetPlace::Inactive}) {
    tree_->DeleteChildren(GroupItem(place));
    FillFolder(GroupItem(place), place);
    tree_->Expand(GroupItem(place));
  }
  syncing_ = false;
  if (selected) SelectById(*selected, folder);
}

void EntireLogPropertyDlg::SelectById(int id, const wxTreeItemId& fallback) {
  const wxTreeItemId item = SetItemOf(id);
  if (item.IsOk()) {
    if (tree_->GetSelection() == item)
      ShowPageOf(DataOf(item));
    else
      tree_->SelectItem(item);
    return;
  }
  // The selected set is gone: its group or folder takes the selection (and shows its first page).
  tree_->SelectItem(fallback.IsOk() ? fallback : filterGroup_);
}

void EntireLogPropertyDlg::OnSelChanged(wxTreeEvent& event) {
  if (syncing_) return;
  wxTreeItemId item = event.GetItem();
  const TreeData* data = DataOf(item);
  if (item.IsOk() && !data) {
    wxTreeItemId found;
    if (movedUp_) {
      // Upwards: the deepest last descendant of the previous sibling, else on from the parent.
      wxTreeItemId at = item;
      while (at.IsOk() && !found.IsOk()) {
        wxTreeItemId prev = tree_->GetPrevSibling(at);
        if (!prev.IsOk()) {
          at = tree_->GetItemParent(at);
          if (!at.IsOk() || at == tree_->GetRootItem()) break;
          if (DataOf(at)) found = at;
          continue;
        }
        while (tree_->ItemHasChildren(prev)) prev = tree_->GetLastChild(prev);
        if (DataOf(prev))
          found = prev;
        else
          at = prev;
      }
    }
    if (!found.IsOk()) {
      wxTreeItemId at = item;
      while (at.IsOk() && !DataOf(at)) {
        tree_->Expand(at);
        wxTreeItemIdValue cookie;
        at = tree_->GetFirstChild(at, cookie);
      }
      found = at;
    }
    movedUp_ = false;
    if (found.IsOk()) {
      CallAfter([this, found] {
        if (found.IsOk()) tree_->SelectItem(found);
      });
      return;
    }
  }
  movedUp_ = false;
  ShowPageOf(data);
}

ILogPropertyPageControl* EntireLogPropertyDlg::PageOf(const TreeData* data) const {
  if (!data) return nullptr;
  if (data->kind == TreeData::Basic) return basics_[data->index].page.Get();
  if (data->kind == TreeData::Set) {
    auto it = sets_.find(data->index);
    if (it == sets_.end()) return nullptr;
    return it->second.filter ? static_cast<ILogPropertyPageControl*>(it->second.filterPage.Get())
                             : it->second.trigger.Get();
  }
  return nullptr;
}

void EntireLogPropertyDlg::ShowPageOf(const TreeData* data) {
  ILogPropertyPageControl* page = PageOf(data);
  const void* key = page ? static_cast<const void*>(page) : static_cast<const void*>(data);
  if (key && key == shownKey_ && shown_.Get() == page) return;
  if (shown_) shown_->Show(false, nullptr);
  if (data && data->kind == TreeData::Set && model_.PlaceOf(data->index) == SetPlace::Active)
    if (auto it = sets_.find(data->index); it != sets_.end() && it->second.trigger)
      it->second.trigger->EnableStopOnTrigger(model_.IsLastRealActive(data->index));
  if (page) page->Show(true, nullptr);
  shown_ = page;
  shownKey_ = key;
}

wxWindow* EntireLogPropertyDlg::ShownPageWindow() const {
  for (const Basic& b : basics_)
    if (b.page && b.page.Get() == shown_.Get()) return b.wnd;
  for (const auto& [id, entry] : sets_)
    if (entry.Page() && static_cast<ILogPropertyPageControl*>(entry.Page()) == shown_.Get()) return entry.wnd;
  return nullptr;
}

wxWindow* EntireLogPropertyDlg::PageWindowOf(int setId) const {
  auto it = sets_.find(setId);
  return it == sets_.end() ? nullptr : it->second.wnd;
}

ILogPropertyPageControlEx* EntireLogPropertyDlg::SetPage(int setId) const {
  auto it = sets_.find(setId);
  return it == sets_.end() ? nullptr : it->second.Page();
}

// ---- model hooks ----

bool EntireLogPropertyDlg::MakePlaceholder(int id, bool filter, const std::string& name) {
  XmlCreateParam param{pelmor::xml::Node(), false};
  if (filter) {
    if (!rtFilter_) return false;
    TotalSetting::RTFilter::Setting* raw = nullptr;
    if (!CreateRTFilterSetting(&raw, rtFilter_->Element(), &param)) return false;
    return MakeFilterEntry(id, ComPtr<TotalSetting::RTFilter::Setting>::Attach(raw), name);
  }
  if (!trigger_) return false;
  TotalSetting::Trigger::Setting* raw = nullptr;
  if (!CreateTriggerSetting(&raw, trigger_->Element(), &param)) return false;
  auto set = ComPtr<TotalSetting::Trigger::Setting>::Attach(raw);
  set->SetKeyText(name);
  return MakeTriggerEntry(id, set);
}

bool EntireLogPropertyDlg::RenameSet(int id, const std::string& name) {
  ILogPropertyPageControlEx* page = SetPage(id);
  return page && page->SetName(name.c_str());
}

bool EntireLogPropertyDlg::CommitSet(int id) {
  ILogPropertyPageControlEx* page = SetPage(id);
  return page && page->InsertNode();
}

bool EntireLogPropertyDlg::RemoveSet(int id) {
  auto it = sets_.find(id);
  if (it == sets_.end()) return false;
  SetEntry entry = std::move(it->second);
  sets_.erase(it);
  if (entry.mediator) entry.mediator->Detach();
  ILogPropertyPageControlEx* page = entry.Page();
  if (shown_.Get() == static_cast<ILogPropertyPageControl*>(page)) {
    page->Show(false, nullptr);
    shown_ = nullptr;
    shownKey_ = nullptr;
  }
  // The set leaves the document while this reference still holds the page; the page's window
  // goes with the last reference, at the end of this function.
  return page->RemoveNode();
}

void EntireLogPropertyDlg::DiscardPlaceholder(int id) {
  auto it = sets_.find(id);
  if (it == sets_.end()) return;
  if (it->second.mediator) it->second.mediator->Detach();
  if (shown_.Get() == static_cast<ILogPropertyPageControl*>(it->second.Page())) {
    shown_->Show(false, nullptr);
    shown_ = nullptr;
    shownKey_ = nullptr;
  }
  sets_.erase(it);
}

void EntireLogPropertyDlg::WriteStartStop(int id, bool start, bool stop) {
  auto it = sets_.find(id);
  if (it == sets_.end() || !it->second.trigger) return;
  const int values[2] = {start ? 1 : 0, stop ? 1 : 0};
  it->second.trigger->SetStartStop(values);
}

std::string EntireLogPropertyDlg::PlaceholderName(bool filter) {
  return pelmor::ui::LoadResourceString(filter ? kIdsFilterPlaceholder : kIdsTriggerPlaceholder);
}

std::string EntireLogPropertyDlg::GeneratedNameFormat(bool filter) {
  return pelmor::ui::LoadResourceString(filter ? kIdsFilterFormat : kIdsTriggerFormat);
}

// ---- reactions ----

void EntireLogPropertyDlg::OnSetChanged(int id) {
  auto it = sets_.find(id);
  if (it == sets_.end() || syncing_) return;
  if (it->second.filter) {
    model_.OnFilterChanged(id);
  } else {
    int values[2] = {};
    if (!it->second.trigger->GetStartStop(values)) return;
    model_.OnTriggerChanged(id, values[0] != 0, values[1] != 0);
    if (logOpPage_) logOpPage_->SyncMixedCheck();
  }
  CallAfter([this] { SyncSetItems(); });
}

void EntireLogPropertyDlg::RenamePending() {
  if (!pendingRename_) return;
  const auto [item, name] = *pendingRename_;
  pendingRename_.reset();
  RenameItem(item, name);
}

void EntireLogPropertyDlg::AfterTreeEdit() {
  model_.EnsurePlaceholders();
  SyncSetItems();
}

void EntireLogPropertyDlg::RenameItem(const wxTreeItemId& item, const std::string& name) {
  const auto id = SetIdOf(item);
  if (!id || name.empty()) return;
  if (model_.Rename(*id, name) == RenameResult::Duplicate)
    PageMessage(this, wxOK | wxICON_WARNING, kIdsDuplicateName, name.c_str());
  AfterTreeEdit();
}

void EntireLogPropertyDlg::DeleteKey(const wxTreeItemId& item) {
  if (const auto id = SetIdOf(item)) model_.Delete(*id);
  AfterTreeEdit();
}

void EntireLogPropertyDlg::SpaceKey(const wxTreeItemId& item) {
  const auto id = SetIdOf(item);
  if (!id || model_.PlaceOf(*id) != SetPlace::Filter) return;
  ClickBox(item);
}

void EntireLogPropertyDlg::ClickBox(const wxTreeItemId& item) {
  const auto id = SetIdOf(item);
  if (!id || model_.PlaceOf(*id) != SetPlace::Filter) return;
  model_.ClickFilterBox(*id);
  AfterTreeEdit();
}

SetMenuState EntireLogPropertyDlg::MenuStateOf(const wxTreeItemId& item) const {
  const auto id = SetIdOf(item);
  return id ? model_.MenuState(*id) : SetMenuState{};
}

void EntireLogPropertyDlg::RunCommand(UINT command, const wxTreeItemId& item) {
  const auto id = SetIdOf(item);
  if (!id) return;
  switch (command) {
    case kCmdRenameSet:
      tree_->EditLabel(item);
      return;
    case kCmdDeleteSet:
      model_.Delete(*id);
      break;
    case kCmdToggleSet:
      model_.Toggle(*id);
      break;
    case kCmdSetUp:
      if (model_.MenuState(*id).up) model_.MoveUp(*id);
      break;
    case kCmdSetDown:
      if (model_.MenuState(*id).down) model_.MoveDown(*id);
      break;
    default:
      return;  // accepted and ignored
  }
  AfterTreeEdit();
  if (model_.PlaceOf(*id) && command != kCmdDeleteSet) SelectById(*id);
}

std::unique_ptr<wxMenu> EntireLogPropertyDlg::SetMenu(int id) const {
  const SetMenuState state = model_.MenuState(id);
  const bool active = model_.PlaceOf(id) == SetPlace::Active;
  const bool filter = model_.PlaceOf(id) == SetPlace::Filter;
  auto menu = std::make_unique<wxMenu>();
  auto item = [&](UINT command, UINT text, UINT help, wxItemKind kind = wxITEM_NORMAL) {
    return menu->Append(pelmor::ui::WxCommandId(command), ResourceWxText(text), ResourceWxText(help), kind);
  };
  item(kCmdRenameSet, kIdsRename, kIdsRenameHelp);
  item(kCmdDeleteSet, kIdsDelete, kIdsDeleteHelp)->Enable(state.remove);
  wxMenuItem* toggle = item(kCmdToggleSet, kIdsToggle, kIdsToggleHelp, wxITEM_CHECK);
  toggle->Check(filter ? state.toggleChecked : active);
  toggle->Enable(state.toggle);
  if (active) {
    menu->AppendSeparator();
    item(kCmdSetUp, kIdsUp, kIdsUpHelp)->Enable(state.up);
    item(kCmdSetDown, kIdsDown, kIdsDownHelp)->Enable(state.down);
  }
  return menu;
}

void EntireLogPropertyDlg::ShowSetMenu(const wxTreeItemId& item, const wxPoint& at) {
  const auto id = SetIdOf(item);
  if (!id) return;
  // The menu acts on this set; the selection and the page shown stay as they are.
  menuSet_ = *id;
  std::unique_ptr<wxMenu> menu = SetMenu(*id);
  tree_->PopupMenu(menu.get(), at);
}

void EntireLogPropertyDlg::OnKeyDown(wxTreeEvent& event) {
  const wxTreeItemId item = tree_->GetFocusedItem();
  switch (event.GetKeyCode()) {
    case WXK_DELETE:
      DeleteKey(item);
      break;
    case WXK_F2:
      if (SetIdOf(item)) tree_->EditLabel(item);
      break;
    case WXK_UP:
      movedUp_ = true;
      break;
    default:
      break;
  }
  event.Skip();
}

// ---- drag and drop (inside this tree only) ----

void EntireLogPropertyDlg::OnBeginDrag(wxTreeEvent& event) {
  // The tree's own drag stays off (the event is not allowed): it would mark every item alike.
  const auto id = SetIdOf(event.GetItem());
  if (dragged_ || !id || !model_.CanDrag(*id)) return;
  dragged_ = *id;
  dragFromActive_ = model_.PlaceOf(*id) == SetPlace::Active;
  dragActiveCount_ = model_.RealActiveCount();
  tree_->CaptureMouse();
  DragOver(event.GetPoint());
}

bool EntireLogPropertyDlg::DropTargetOf(const wxTreeItemId& item, bool upperHalf,
                                        CaptureSettingsTreeModel::DropTarget* target) const {
  *target = {};
  if (item == activeFolder_)
    target->folder = SetPlace::Active;
  else if (item == inactiveFolder_)
    target->folder = SetPlace::Inactive;
  else if (const auto id = SetIdOf(item))
    target->item = *id;
  else
    return false;
  target->upperHalf = upperHalf;
  return true;
}

bool EntireLogPropertyDlg::DropTargetAt(const wxPoint& point, wxTreeItemId* hit,
                                        CaptureSettingsTreeModel::DropTarget* target) const {
  int flags = 0;
  *hit = tree_->HitTest(point, flags);
  wxRect row;
  if (!hit->IsOk() || !tree_->GetBoundingRect(*hit, row)) return false;
  return DropTargetOf(*hit, point.y < row.y + row.height / 2, target);
}

void EntireLogPropertyDlg::DragOver(const wxPoint& point) {
  wxTreeItemId hit;
  CaptureSettingsTreeModel::DropTarget target;
  std::optional<CaptureSettingsTreeModel::DropPlace> place;
  if (DropTargetAt(point, &hit, &target)) place = model_.FindDrop(dragFromActive_, dragActiveCount_, target);
  DragFeedback now;
  if (place) {
    now.allowed = true;
    now.highlighted = hit;
    if (target.item) {
      now.marked = hit;
      now.markAfter = place->markAfter;
    }
  }
  if (feedback_.highlighted != now.highlighted) {
    if (feedback_.highlighted.IsOk()) tree_->SetItemDropHighlight(feedback_.highlighted, false);
    if (now.highlighted.IsOk()) tree_->SetItemDropHighlight(now.highlighted, true);
  }
  wxRect row, text;
  if (now.marked.IsOk() && tree_->GetBoundingRect(now.marked, row) && tree_->GetBoundingRect(now.marked, text, true)) {
    // A line across the row from the item's text, on the edge of the row the set would land at.
    // The line is a window of its own that lives only while it is shown (the tree moves its
    // windows when it scrolls, which the toolkit refuses for a hidden one).
    const int y = now.markAfter ? row.GetBottom() : row.GetTop();
    const wxRect line(text.x, std::max(0, y - 1), std::max(1, tree_->GetClientSize().x - text.x), 2);
    if (!insertMark_) {
      insertMark_ = new wxWindow(tree_, wxID_ANY, line.GetPosition(), line.GetSize());
      insertMark_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    } else {
      insertMark_->SetSize(line);
    }
  } else {
    RemoveInsertMark();
  }
  tree_->SetCursor(now.allowed ? wxNullCursor : noDropCursor_);
  feedback_ = now;
}

void EntireLogPropertyDlg::ClearDropFeedback() {
  if (feedback_.highlighted.IsOk()) tree_->SetItemDropHighlight(feedback_.highlighted, false);
  RemoveInsertMark();
  feedback_ = {};
}

void EntireLogPropertyDlg::RemoveInsertMark() {
  if (!insertMark_) return;
  insertMark_->Destroy();
  insertMark_ = nullptr;
}

void EntireLogPropertyDlg::EndDrag() {
  dragged_.reset();
  ClearDropFeedback();
  tree_->SetCursor(wxNullCursor);
  if (tree_->HasCapture()) tree_->ReleaseMouse();
}

void EntireLogPropertyDlg::DropAt(const wxPoint& point) {
  const int id = *dragged_;
  const bool fromActive = dragFromActive_;
  const std::size_t count = dragActiveCount_;
  EndDrag();
  wxTreeItemId hit;
  CaptureSettingsTreeModel::DropTarget target;
  if (DropTargetAt(point, &hit, &target)) MoveDropped(id, fromActive, count, target);
}

bool EntireLogPropertyDlg::DropOn(const wxTreeItemId& dragged, const wxTreeItemId& target, bool upperHalf) {
  const auto id = SetIdOf(dragged);
  CaptureSettingsTreeModel::DropTarget t;
  if (!id || !DropTargetOf(target, upperHalf, &t)) return false;
  return MoveDropped(*id, model_.PlaceOf(*id) == SetPlace::Active, model_.RealActiveCount(), t);
}

bool EntireLogPropertyDlg::MoveDropped(int id, bool fromActive, std::size_t realActiveAtStart,
                                       const CaptureSettingsTreeModel::DropTarget& target) {
  if (!model_.Drop(id, fromActive, realActiveAtStart, target)) return false;
  AfterTreeEdit();
  SelectById(id);
  return true;
}

// ---- OK ----

bool EntireLogPropertyDlg::SaveAndCollect() {
  for (int k = kPortPage; k <= kPretriggerPage; ++k) {
    wxWindow* w = basics_[k].wnd;
    if (!w || !basics_[k].page) continue;
    if (!w->TransferDataFromWindow()) {
      tree_->EnsureVisible(basicItems_[k]);
      tree_->SelectItem(basicItems_[k]);
      return false;
    }
    if (k == kLogOpPage && logOpPage_) selfFiltering_ = logOpPage_->SelfFiltering();
  }
  activeFilterNames_.clear();
  for (const SetItem& s : model_.Items(SetPlace::Filter)) {
    if (s.placeholder) continue;
    ILogPropertyPageControlEx* page = SetPage(s.id);
    if (page && !page->UpdateData(true)) {
      tree_->SelectItem(SetItemOf(s.id));
      return false;
    }
    if (s.checked) activeFilterNames_.push_back(s.name);
  }
  activeTriggerNames_.clear();
  for (SetPlace place : {SetPlace::Active, SetPlace::Inactive})
    for (const SetItem& s : model_.Items(place)) {
      if (s.placeholder) continue;
      ILogPropertyPageControlEx* page = SetPage(s.id);
      if (page && !page->UpdateData(true)) {
        tree_->SelectItem(SetItemOf(s.id));
        return false;
      }
      if (place == SetPlace::Active) activeTriggerNames_.push_back(s.name);
    }
  return true;
}

void EntireLogPropertyDlg::OnOk(wxCommandEvent&) {
  // A name being typed is the set's name (OK pressed by its key leaves the edit open).
  if (tree_->GetEditControl()) tree_->EndEditLabel(tree_->GetFocusedItem());
  RenamePending();
  if (SaveAndCollect()) EndModal(wxID_OK);
}
