// The rules of the capture settings tree, free of windows: which named sets stand in the filter
// group, the active trigger folder and the inactive trigger folder, in which order, which ones
// are placeholders (the "new set" item at the end of a group, not yet part of the document),
// which filter is checked and where the Start and Stop marks of the trigger sets sit.
//
// The dialog shows this model in its tree control and asks it before and after every edit.
// Whatever touches the document (making a placeholder's set and page, appending a committed
// set, removing a deleted one, renaming, writing Start/Stop) goes through the hooks, keyed by
// the item's id, so the model itself holds no set and no window.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Place of a set item: the filter group, the active folder, the inactive folder.
enum class SetPlace { Filter = 1, Active = 2, Inactive = 3 };

inline constexpr std::size_t kMaxActiveTriggerSets = 16;

struct SetItem {
  int id = 0;
  std::string name;
  bool placeholder = false;
  bool checked = false;  // filter sets: the box
  bool start = false;    // trigger sets: StartOnTrigger
  bool stop = false;     // trigger sets: StopOnTrigger
};

// What the model asks of the document and the pages. Every call names the item by its id.
class CaptureSettingsTreeHooks {
 public:
  virtual ~CaptureSettingsTreeHooks() = default;
  // A new set of that kind (not yet in the document) and its page, named `name`; false when it
  // cannot be made (the model then adds no placeholder).
  virtual bool MakePlaceholder(int id, bool filter, const std::string& name) { return true; }
  // The set takes the name (written into the document at once).
  virtual bool RenameSet(int id, const std::string& name) { return true; }
  // The set of a placeholder becomes part of the document.
  virtual bool CommitSet(int id) { return true; }
  // A real set leaves the document.
  virtual bool RemoveSet(int id) { return true; }
  // A placeholder goes away without ever having been in the document.
  virtual void DiscardPlaceholder(int id) {}
  // The trigger set's StartOnTrigger and StopOnTrigger are written.
  virtual void WriteStartStop(int id, bool start, bool stop) {}
  // The texts of new items: the placeholder names and the printf formats with one number for
  // generated names.
  virtual std::string PlaceholderName(bool filter) { return filter ? "(New filter)" : "(New trigger)"; }
  virtual std::string GeneratedNameFormat(bool filter) { return filter ? "Filter %d" : "Trigger %d"; }
};

// Which commands of the context menu apply to an item.
struct SetMenuState {
  bool rename = false;
  bool remove = false;
  bool toggle = false;
  bool toggleChecked = false;  // filter set: the box is checked
  bool up = false;
  bool down = false;
};

enum class RenameResult { Renamed, Empty, Duplicate, NotASet, Failed };

class CaptureSettingsTreeModel {
 public:
  explicit CaptureSettingsTreeModel(CaptureSettingsTreeHooks* hooks);

  // ---- building ----
  // A real filter set at the end of the filter group (before any placeholder). Answers its id.
  int AddFilterSet(const std::string& name, bool checked);
  // The trigger sets in document order with their Start/Stop values: a set whose name stands
  // in `activeNames` goes to the active folder in the order of that list (every such set, no
  // limit), any other to the inactive folder. Answers the ids in the order given.
  struct TriggerSetInit {
    std::string name;
    bool start = false;
    bool stop = false;
  };
  std::vector<int> AddTriggerSets(const std::vector<TriggerSetInit>& sets, const std::vector<std::string>& activeNames);
  // A filter placeholder when the filter group has none; an active placeholder while the active
  // folder holds fewer than 16 items and none of them is a placeholder.
  void EnsurePlaceholders();

  // ---- reading ----
  const std::vector<SetItem>& Items(SetPlace place) const;
  const SetItem* Find(int id) const;
  std::optional<SetPlace> PlaceOf(int id) const;
  std::size_t RealActiveCount() const;
  // The active item whose next sibling is missing or a placeholder.
  bool IsLastRealActive(int id) const;
  // The names of the checked real filter sets and of the real active trigger sets, in order:
  // what OK hands back as the active names.
  std::vector<std::string> CheckedFilterNames() const;
  std::vector<std::string> ActiveTriggerNames() const;
  // The first generated name ("Filter 1", "Filter 2", ...) that no item of the kind bears.
  std::string MakeUniqueName(bool filter) const;
  SetMenuState MenuState(int id) const;

  // ---- editing ----
  // A set's page reported a change: a placeholder is committed under a generated name; a
  // filter becomes checked when no filter is; a trigger set's marks are brought in line. For a
  // trigger set, `start` and `stop` are the set's values now.
  void OnFilterChanged(int id);
  void OnTriggerChanged(int id, bool start, bool stop);
  // The new name must not be empty and no other set of the same kind may bear it. Renaming a
  // placeholder commits it.
  RenameResult Rename(int id, const std::string& name);
  // Removes a real set (a placeholder stays). False when nothing was deleted.
  bool Delete(int id);
  // A click on a filter's box: an unchecked one becomes the only checked filter (a placeholder
  // is committed first); a checked one is cleared.
  void ClickFilterBox(int id);
  // Context-menu toggle: filter set as a box click; active set to the end of the inactive
  // folder; inactive set to the end of the active folder (refused at 16 real active sets).
  bool Toggle(int id);
  bool MoveUp(int id);
  bool MoveDown(int id);
  // Moves a trigger set into a folder before `before` (none: at the end, but above a
  // placeholder that ends the folder). The set keeps its id.
  bool MoveTrigger(int id, bool toActive, std::optional<int> before);

  // ---- drag and drop of trigger sets ----
  // Only a real trigger set can be dragged.
  bool CanDrag(int id) const;
  // Drop target: a folder itself, or a set item of a folder.
  struct DropTarget {
    std::optional<SetPlace> folder;  // the folder item itself
    std::optional<int> item;         // a set item
    bool upperHalf = false;          // the point lies above the item's vertical middle
  };
  // Whether the drag (from the active folder or not, real active sets counted at its start)
  // may end in the folder.
  static bool DropAllowed(bool fromActive, std::size_t realActiveAtStart, SetPlace targetFolder);
  // Where a drop on the target lands: the folder and the item it goes before (0: the end); on a
  // set, the insert mark stands at that set, below it when `markAfter`, else above it.
  struct DropPlace {
    SetPlace folder = SetPlace::Inactive;
    int before = 0;
    bool markAfter = false;
  };
  // What the drag (as for DropAllowed) would do on the target: none when refused. The feedback
  // while dragging and the drop itself both ask this.
  std::optional<DropPlace> FindDrop(bool fromActive, std::size_t realActiveAtStart, const DropTarget& target) const;
  // The whole drop: checks, position and move. False when refused.
  bool Drop(int dragged, bool fromActive, std::size_t realActiveAtStart, const DropTarget& target);

 private:
  std::vector<SetItem>& List(SetPlace place);
  SetItem* FindMutable(int id, SetPlace* place = nullptr, std::size_t* index = nullptr);
  bool AddPlaceholder(SetPlace place);
  void Commit(SetItem& item, const std::string& name);
  void UpdateStartStopMarks(int id);
  bool NameTaken(bool filter, const std::string& name, int except, bool realOnly) const;

  CaptureSettingsTreeHooks* hooks_;
  CaptureSettingsTreeHooks defaultHooks_;
  int nextId_ = 1;
  std::vector<SetItem> filters_;
  std::vector<SetItem> active_;
  std::vector<SetItem> inactive_;
};
