// The capture settings dialog: a tree of groups, pages and named sets on the left, the page of
// the selected item on the right. It edits the caller's settings tree in place; the caller saves
// the document after OK and drops it after Cancel.
#pragma once

#include <wx/cursor.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/winapp/mainwnd/DialogLayout.h"
#include "application/winapp/settingsui/CaptureSettingsTreeModel.h"
#include "application/winapp/settings/TriggerType.h"
#include "application/winapp/settingsui/PropertyPages.h"

inline constexpr UINT kTemplateCaptureSettings = 259;

// Commands of the tree's context menu.
inline constexpr UINT kCmdRenameSet = 32834;
inline constexpr UINT kCmdDeleteSet = 32835;
inline constexpr UINT kCmdToggleSet = 32836;
inline constexpr UINT kCmdSetUp = 32842;
inline constexpr UINT kCmdSetDown = 32843;

class SizeGrip;

class EntireLogPropertyDlg : public wxDialog, private CaptureSettingsTreeHooks {
 public:
  static constexpr int kTreeId = 1190, kPageAreaId = 1191, kLineId = 1192;
  enum BasicPage { kPortPage, kLogOpPage, kVbusPage, kTemporaryPage, kPretriggerPage, kBasicCount };

  explicit EntireLogPropertyDlg(wxWindow* parent);
  ~EntireLogPropertyDlg() override;

  // Before the dialog opens, each answering true.
  bool SetConfig(const ComPtr<TotalSetting::Config>& config, PortDeviceSource devices);
  bool SetLogOpSetting(const ComPtr<TotalSetting::LogOpSetting>& node, int selfFiltering);
  bool SetTemporarySetting(const ComPtr<TotalSetting::TemporarySetting>& node);
  bool SetRTFilter(const ComPtr<TotalSetting::RTFilter>& node);
  bool SetTrigger(const ComPtr<TotalSetting::Trigger>& node);
  bool SetActiveRTFilterName(const std::string& name);
  bool SetActiveTriggerNames(const std::vector<std::string>& names);
  // Shows the "no usable device" notice once, shortly after the dialog opened, unless a unit is
  // chosen on the Port page by then.
  void SetNotice(bool notice) { notice_ = notice; }

  // Builds the tree and the pages (done by ShowModal when not yet done). False when a page or
  // an item could not be made; the dialog then shows what was made.
  bool BuildDialog();
  int ShowModal() override;

  // After OK: the first checked filter's name (false when none), the active trigger names in
  // slot order (false when none) and the self-filtering value of the log-operation page.
  bool GetActiveRTFilterName(std::string* out) const;
  bool GetActiveTriggerNames(std::vector<std::string>* out) const;
  int SelfFiltering() const { return selfFiltering_; }

  // OK: saves every page and collects the active names; false, with the failing page selected,
  // when a page refused its values (the dialog stays open).
  bool SaveAndCollect();

  // ---- for driving the dialog in tests ----
  wxTreeCtrl* Tree() const { return tree_; }
  wxWindow* Grip() const;  // the size grip in the bottom-right corner
  const CaptureSettingsTreeModel& Model() const { return model_; }
  CaptureSettingsTreeModel& Model() { return model_; }
  wxTreeItemId BasicItem(BasicPage page) const { return basicItems_[page]; }
  wxTreeItemId SetItemOf(int id) const;
  wxTreeItemId GroupItem(SetPlace place) const;
  // The window of the page now shown; null for a page area left empty.
  wxWindow* ShownPageWindow() const;
  wxWindow* PageWindowOf(int setId) const;
  wxWindow* BasicPageWindow(BasicPage page) const { return basics_[page].wnd; }
  ILogPropertyPageControlEx* SetPage(int setId) const;
  // The user's tree commands, as the keys, the menu and drag and drop run them.
  void RunCommand(UINT command, const wxTreeItemId& item);
  void RenameItem(const wxTreeItemId& item, const std::string& name);
  // The name an edit of a set's label ended with, given to RenameItem once.
  void RenamePending();
  void DeleteKey(const wxTreeItemId& item);
  void SpaceKey(const wxTreeItemId& item);
  void ClickBox(const wxTreeItemId& item);
  // Drops `dragged` on the target (the upper or lower half of its row) as a drag that starts
  // and ends at once would.
  bool DropOn(const wxTreeItemId& dragged, const wxTreeItemId& target, bool upperHalf);
  // What a drag shows now: the item drawn as the drop target, the set the insert mark stands at
  // (below it when `markAfter`) and whether a drop at the pointer would be taken.
  struct DragFeedback {
    wxTreeItemId highlighted;
    wxTreeItemId marked;
    bool markAfter = false;
    bool allowed = false;
  };
  bool Dragging() const { return dragged_.has_value(); }
  const DragFeedback& Feedback() const { return feedback_; }
  wxWindow* InsertMark() const { return insertMark_; }  // null while no mark is shown
  SetMenuState MenuStateOf(const wxTreeItemId& item) const;
  // The menu of set `id`: its items, each with its help text, enabled and checked for the set.
  std::unique_ptr<wxMenu> SetMenu(int id) const;

 private:
  struct TreeData : wxTreeItemData {
    enum Kind { Basic, Set, Empty } kind;
    int index;  // basic page index or set id
    TreeData(Kind k, int i) : kind(k), index(i) {}
  };
  struct Basic {
    ComPtr<ILogPropertyPageControl> page;
    wxWindow* wnd = nullptr;
  };
  struct SetEntry {
    bool filter = false;
    ComPtr<ILogPropertyPageControl4RtFilter> filterPage;
    ComPtr<ILogPropertyPageControl4Trigger> trigger;
    ComPtr<IMediator> mediator;
    wxWindow* wnd = nullptr;
    ILogPropertyPageControlEx* Page() const {
      return filter ? static_cast<ILogPropertyPageControlEx*>(filterPage.Get()) : trigger.Get();
    }
  };

  // CaptureSettingsTreeHooks
  bool MakePlaceholder(int id, bool filter, const std::string& name) override;
  bool RenameSet(int id, const std::string& name) override;
  bool CommitSet(int id) override;
  bool RemoveSet(int id) override;
  void DiscardPlaceholder(int id) override;
  void WriteStartStop(int id, bool start, bool stop) override;
  std::string PlaceholderName(bool filter) override;
  std::string GeneratedNameFormat(bool filter) override;

  void CreateControls();
  void CreateImages();
  bool AddBasicPage(BasicPage page, int image);
  // The change mediator of set `id`'s page, and the notifier the page gets.
  bool MakeMediator(int id, SetEntry* entry, ComPtr<IChangeNotify>& notifier);
  bool MakeFilterEntry(int id, const ComPtr<TotalSetting::RTFilter::Setting>& set, const std::string& name);
  bool MakeTriggerEntry(int id, const ComPtr<TotalSetting::Trigger::Setting>& set);
  void PreparePage(wxWindow* wnd);
  void FitPageArea();
  void SyncSetItems();
  void FillFolder(const wxTreeItemId& folder, SetPlace place);
  void OnSetChanged(int id);
  void AfterTreeEdit();
  const TreeData* DataOf(const wxTreeItemId& item) const;
  std::optional<int> SetIdOf(const wxTreeItemId& item) const;
  void OnSelChanged(wxTreeEvent& event);
  void ShowPageOf(const TreeData* data);
  ILogPropertyPageControl* PageOf(const TreeData* data) const;
  // Selects the set's item; when the set is gone, `fallback` (else the filter group).
  void SelectById(int id, const wxTreeItemId& fallback = {});
  // The menu of a set's item, opened at `at` in the tree's coordinates (the keyboard opens it
  // below the item's text).
  void ShowSetMenu(const wxTreeItemId& item, const wxPoint& at);
  void OnKeyDown(wxTreeEvent& event);
  // Drag and drop of trigger sets, run by the dialog with the mouse captured by the tree.
  void OnBeginDrag(wxTreeEvent& event);
  // The drop target under a point of the tree (a folder item or a set, and the half of the set's
  // row); false off the items and on an item that takes no drop.
  bool DropTargetAt(const wxPoint& point, wxTreeItemId* hit, CaptureSettingsTreeModel::DropTarget* target) const;
  bool DropTargetOf(const wxTreeItemId& item, bool upperHalf, CaptureSettingsTreeModel::DropTarget* target) const;
  void DragOver(const wxPoint& point);
  void DropAt(const wxPoint& point);
  void EndDrag();
  void ClearDropFeedback();
  void RemoveInsertMark();
  bool MoveDropped(int id, bool fromActive, std::size_t realActiveAtStart,
                   const CaptureSettingsTreeModel::DropTarget& target);
  void OnOk(wxCommandEvent& event);
  void OnSize(wxSizeEvent& event);
  void ShowNotice();

  // Nodes, lists and flags handed in.
  ComPtr<TotalSetting::Config> config_;
  PortDeviceSource devices_;
  ComPtr<TotalSetting::LogOpSetting> logOp_;
  ComPtr<TotalSetting::TemporarySetting> temporary_;
  ComPtr<TotalSetting::RTFilter> rtFilter_;
  ComPtr<TotalSetting::Trigger> trigger_;
  std::vector<std::string> activeFilterNames_;
  std::vector<std::string> activeTriggerNames_;
  int selfFiltering_ = 0;
  bool notice_ = false;

  // Working state.
  CaptureSettingsTreeModel model_;
  ComPtr<IGetPortDescription> port_;
  ComPtr<ILogOpSettingPage> logOpPage_;
  ComPtr<ITriggerType> triggerInputs_, triggerOutputs_;  // the line forms, shared by the trigger pages
  Basic basics_[kBasicCount];
  std::map<int, SetEntry> sets_;
  ComPtr<ILogPropertyPageControl> shown_;
  const void* shownKey_ = nullptr;  // what shown_ stands for (an empty area too)
  bool built_ = false;
  bool initialising_ = false;
  bool syncing_ = false;
  bool movedUp_ = false;
  wxSize largestPage_{0, 0};
  wxSize minimum_{0, 0};
  DialogLayout layout_;
  wxTreeCtrl* tree_ = nullptr;
  std::optional<std::pair<wxTreeItemId, std::string>> pendingRename_;
  wxWindow* pageArea_ = nullptr;
  SizeGrip* grip_ = nullptr;
  wxTreeItemId basicItems_[kBasicCount];
  wxTreeItemId basicGroup_, filterGroup_, triggerGroup_, activeFolder_, inactiveFolder_;
  wxTimer noticeTimer_;
  std::optional<int> menuSet_;  // the set whose menu was opened last
  // Drag state: the dragged set, whether it came from the active folder, the real active sets then.
  std::optional<int> dragged_;
  bool dragFromActive_ = false;
  std::size_t dragActiveCount_ = 0;
  DragFeedback feedback_;
  wxWindow* insertMark_ = nullptr;  // the line between two rows where a dragged set would land
  const wxCursor noDropCursor_{wxCURSOR_NO_ENTRY};
};
