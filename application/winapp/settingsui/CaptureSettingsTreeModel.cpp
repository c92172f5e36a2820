/*
 * Holds the named sets in three ordered lists and applies edits to them, leaving document work to
 * the hooks. A public call names a set by id, FindMutable turns the id into a list slot, and edits
 * that can use up a placeholder or free a place end in EnsurePlaceholders. Menu moves and drops
 * meet in MoveTrigger, which alone carries sets between the trigger lists. Ids count up from 1 and
 * are not reused, so 0 can stand for no item. AddTriggerSets appends, so it must run before
 * EnsurePlaceholders first adds an active placeholder.
 */
#include "application/winapp/settingsui/CaptureSettingsTreeModel.h"

#include <algorithm>

namespace {

// The format with its first "%d" or "%u" replaced by n and "%%" read as "%"; any other
// directive is kept as text, so a format from the resources can never read missing arguments.
std::string FormatNumbered(const std::string& format, int n) {
  std::string out;
  bool used = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      const char c = format[i + 1];
      if (c == '%') {
        out += '%';
        ++i;
        continue;
      }
      // Only the first number directive is replaced: with n = 3, "Set %d of %d" gives "Set 3 of
      // %d".
      if ((c == 'd' || c == 'u') && !used) {
        out += std::to_string(n);
        used = true;
        ++i;
        continue;
      }
    }
    // Plain characters land here, and so do a "%" at the very end and the "%" of a directive left
    // as text.
    out += format[i];
  }
  return out;
}

}  // namespace

// A null `hooks` selects the model's own defaultHooks_, so the other methods call hooks_ without a
// check. Only the address is taken here, which is fine although defaultHooks_ is constructed after
// hooks_.
CaptureSettingsTreeModel::CaptureSettingsTreeModel(CaptureSettingsTreeHooks* hooks)
    : hooks_(hooks ? hooks : &defaultHooks_) {}

std::vector<SetItem>& CaptureSettingsTreeModel::List(SetPlace place) {
  switch (place) {
    case SetPlace::Filter:
      return filters_;
    case SetPlace::Active:
      return active_;
    case SetPlace::Inactive:
      break;
  }
  return inactive_;
}

const std::vector<SetItem>& CaptureSettingsTreeModel::Items(SetPlace place) const {
  return const_cast<CaptureSettingsTreeModel*>(this)->List(place);
}

// Writes `place` and `index` only when the id is found, so callers test the result before reading
// them. The pointer goes into a vector: adding or erasing items in that list can leave it
// dangling.
SetItem* CaptureSettingsTreeModel::FindMutable(int id, SetPlace* place, std::size_t* index) {
  for (SetPlace p : {SetPlace::Filter, SetPlace::Active, SetPlace::Inactive}) {
    auto& list = List(p);
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].id == id) {
        if (place) *place = p;
        if (index) *index = i;
        return &list[i];
      }
  }
  return nullptr;
}

const SetItem* CaptureSettingsTreeModel::Find(int id) const {
  return const_cast<CaptureSettingsTreeModel*>(this)->FindMutable(id);
}

std::optional<SetPlace> CaptureSettingsTreeModel::PlaceOf(int id) const {
  SetPlace p;
  if (!const_cast<CaptureSettingsTreeModel*>(this)->FindMutable(id, &p)) return std::nullopt;
  return p;
}

// ---- building ----

int CaptureSettingsTreeModel::AddFilterSet(const std::string& name, bool checked) {
  SetItem item{nextId_++, name, false, checked, false, false};
  // The search gives end() when there is no placeholder, so the set is then simply appended.
  auto at = std::find_if(filters_.begin(), filters_.end(), [](const SetItem& i) { return i.placeholder; });
  filters_.insert(at, item);
  return item.id;
}

std::vector<int> CaptureSettingsTreeModel::AddTriggerSets(const std::vector<TriggerSetInit>& sets,
                                                          const std::vector<std::string>& activeNames) {
  std::vector<int> ids;
  // One slot per active name, so the active order follows `activeNames` and not the document. Sets
  // A, B, C with active names C, X, A fill the slots as C, empty, A: the active list becomes C, A
  // and the inactive one B, while the ids answered stay in the order A, B, C.
  std::vector<std::optional<SetItem>> aside(activeNames.size());
  for (const TriggerSetInit& s : sets) {
    SetItem item{nextId_++, s.name, false, false, s.start, s.stop};
    ids.push_back(item.id);
    auto k = std::find(activeNames.begin(), activeNames.end(), s.name);
    // A slot takes one set. A second set of the same name finds it filled and goes to the inactive
    // list.
    if (k != activeNames.end() && !aside[static_cast<std::size_t>(k - activeNames.begin())])
      aside[static_cast<std::size_t>(k - activeNames.begin())] = item;
    else
      inactive_.push_back(item);
  }
  for (auto& a : aside)
    if (a) active_.push_back(*a);
  return ids;
}

bool CaptureSettingsTreeModel::AddPlaceholder(SetPlace place) {
  const bool filter = place == SetPlace::Filter;
  const int id = nextId_++;
  const std::string name = hooks_->PlaceholderName(filter);
  // The hook runs before the item is listed, so a refusal leaves the lists unchanged; only the id
  // is used up.
  if (!hooks_->MakePlaceholder(id, filter, name)) return false;
  List(place).push_back(SetItem{id, name, true, false, false, false});
  return true;
}

void CaptureSettingsTreeModel::EnsurePlaceholders() {
  // The filter group comes first because the checks on the active list below leave the method
  // early.
  if (std::none_of(filters_.begin(), filters_.end(), [](const SetItem& i) { return i.placeholder; }))
    AddPlaceholder(SetPlace::Filter);
  std::size_t count = 0;
  for (const SetItem& i : active_) {
    if (i.placeholder) return;
    // A list of 16 real sets is full and gets no placeholder; with 15, one is added as the
    // sixteenth item.
    if (++count == kMaxActiveTriggerSets) return;
  }
  AddPlaceholder(SetPlace::Active);
}

// ---- reading ----

std::size_t CaptureSettingsTreeModel::RealActiveCount() const {
  return static_cast<std::size_t>(
      std::count_if(active_.begin(), active_.end(), [](const SetItem& i) { return !i.placeholder; }));
}

bool CaptureSettingsTreeModel::IsLastRealActive(int id) const {
  for (std::size_t i = 0; i < active_.size(); ++i)
    if (active_[i].id == id) return !active_[i].placeholder && (i + 1 == active_.size() || active_[i + 1].placeholder);
  return false;
}

std::vector<std::string> CaptureSettingsTreeModel::CheckedFilterNames() const {
  std::vector<std::string> names;
  for (const SetItem& i : filters_)
    if (!i.placeholder && i.checked) names.push_back(i.name);
  return names;
}

std::vector<std::string> CaptureSettingsTreeModel::ActiveTriggerNames() const {
  std::vector<std::string> names;
  for (const SetItem& i : active_)
    if (!i.placeholder) names.push_back(i.name);
  return names;
}

bool CaptureSettingsTreeModel::NameTaken(bool filter, const std::string& name, int except, bool realOnly) const {
  // Trigger names are compared across both folders, so moving a set between them cannot create a
  // clash. With `realOnly`, placeholder texts do not count, which lets Rename give a real set the
  // same text as a placeholder.
  auto taken = [&](const std::vector<SetItem>& list) {
    return std::any_of(list.begin(), list.end(), [&](const SetItem& i) {
      return i.id != except && !(realOnly && i.placeholder) && i.name == name;
    });
  };
  return filter ? taken(filters_) : taken(active_) || taken(inactive_);
}

std::string CaptureSettingsTreeModel::MakeUniqueName(bool filter) const {
  const std::string format = hooks_->GeneratedNameFormat(filter);
  // Takes the lowest free number: with "Filter 1" and "Filter 3" present, the result is "Filter
  // 2". Exempting id 0 exempts nobody, and placeholder names count as taken too.
  for (int n = 1;; ++n) {
    std::string name = FormatNumbered(format, n);
    if (name.empty() || !NameTaken(filter, name, 0, false)) return name;
    if (name == format) return name;  // a format without a number can only ever give one name
  }
}

SetMenuState CaptureSettingsTreeModel::MenuState(int id) const {
  SetMenuState s;
  SetPlace place;
  std::size_t i;
  const SetItem* item = const_cast<CaptureSettingsTreeModel*>(this)->FindMutable(id, &place, &i);
  if (!item) return s;
  s.rename = true;
  s.remove = !item->placeholder;
  switch (place) {
    case SetPlace::Filter:
      s.toggle = !item->placeholder;
      s.toggleChecked = item->checked;
      break;
    case SetPlace::Active:
      s.toggle = true;
      // Neither the set nor the neighbour it would pass may be a placeholder. In A, B,
      // placeholder, A can only go down, B only up, and the placeholder neither way.
      s.up = i > 0 && !item->placeholder && !active_[i - 1].placeholder;
      s.down = i + 1 < active_.size() && !item->placeholder && !active_[i + 1].placeholder;
      break;
    case SetPlace::Inactive:
      s.toggle = !item->placeholder && RealActiveCount() < kMaxActiveTriggerSets;
      break;
  }
  return s;
}

// ---- editing ----

void CaptureSettingsTreeModel::Commit(SetItem& item, const std::string& name) {
  const int id = item.id;
  hooks_->RenameSet(id, name);
  item.name = name;
  if (item.placeholder) {
    hooks_->CommitSet(id);
    item.placeholder = false;
  }
  EnsurePlaceholders();
}

void CaptureSettingsTreeModel::OnFilterChanged(int id) {
  SetPlace place;
  SetItem* item = FindMutable(id, &place);
  if (!item || place != SetPlace::Filter) return;
  // Read before the commit and counting the changed filter itself: if another filter is checked,
  // this one stays unchecked.
  const bool anyChecked = std::any_of(filters_.begin(), filters_.end(), [](const SetItem& i) { return i.checked; });
  if (item->placeholder) Commit(*item, MakeUniqueName(true));
  // Looks the set up again because Commit may have moved the list's storage.
  if (!anyChecked)
    if (SetItem* again = FindMutable(id)) again->checked = true;
}

void CaptureSettingsTreeModel::OnTriggerChanged(int id, bool start, bool stop) {
  SetPlace place;
  SetItem* item = FindMutable(id, &place);
  if (!item || place == SetPlace::Filter) return;
  // The marks are stored before Commit, as UpdateStartStopMarks below reads them from the item,
  // not from the arguments.
  item->start = start;
  item->stop = stop;
  if (item->placeholder) Commit(*item, MakeUniqueName(false));
  UpdateStartStopMarks(id);
}

// Clears marks on the other active sets that conflict with set `id`, which itself is left alone,
// and writes just the sets that changed. An inactive set has an effect only when it carries Stop.
void CaptureSettingsTreeModel::UpdateStartStopMarks(int id) {
  SetPlace place;
  SetItem* item = FindMutable(id, &place);
  if (!item || place == SetPlace::Filter) return;
  const bool start = item->start, stop = item->stop;
  if (!((place == SetPlace::Active && start) || stop)) return;
  for (SetItem& b : active_) {
    if (b.id == id) continue;
    bool changed = false;
    if (start && b.start) b.start = false, changed = true;
    if (stop && b.stop) b.stop = false, changed = true;
    // Matters when `id` has Start but not Stop: another set keeps its Stop only as the last real
    // active one. If B gets Start in the order A, B, a Stop on A is cleared; in the order B, A it
    // stays.
    if (b.stop && !IsLastRealActive(b.id)) b.stop = false, changed = true;
    if (changed) hooks_->WriteStartStop(b.id, b.start, b.stop);
  }
}

RenameResult CaptureSettingsTreeModel::Rename(int id, const std::string& name) {
  SetPlace place;
  SetItem* item = FindMutable(id, &place);
  if (!item) return RenameResult::NotASet;
  if (name.empty()) return RenameResult::Empty;
  // The set's own id is exempt, so giving it the name it already has succeeds.
  if (NameTaken(place == SetPlace::Filter, name, id, true)) return RenameResult::Duplicate;
  // The hook goes first, so a refused name leaves the model as it was.
  if (!hooks_->RenameSet(id, name)) return RenameResult::Failed;
  item->name = name;
  if (item->placeholder) {
    hooks_->CommitSet(id);
    item->placeholder = false;
  }
  EnsurePlaceholders();
  return RenameResult::Renamed;
}

bool CaptureSettingsTreeModel::Delete(int id) {
  SetPlace place;
  std::size_t i;
  SetItem* item = FindMutable(id, &place, &i);
  bool deleted = false;
  if (item && !item->placeholder) {
    auto& list = List(place);
    // The item leaves the list before RemoveSet is called, so during that hook Find(id) already
    // answers null.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    hooks_->RemoveSet(id);
    deleted = true;
  }
  EnsurePlaceholders();
  return deleted;
}

void CaptureSettingsTreeModel::ClickFilterBox(int id) {
  SetPlace place;
  SetItem* item = FindMutable(id, &place);
  if (!item || place != SetPlace::Filter) return;
  if (item->checked) {
    item->checked = false;
    return;
  }
  if (item->placeholder) Commit(*item, MakeUniqueName(true));
  // Compares ids instead of using `item`, which may dangle after Commit. Setting every box in one
  // pass also clears the one checked before.
  for (SetItem& other : filters_) other.checked = other.id == id;
}

bool CaptureSettingsTreeModel::Toggle(int id) {
  SetPlace place;
  SetItem* item = FindMutable(id, &place);
  if (!item) return false;
  switch (place) {
    case SetPlace::Filter:
      if (item->placeholder) return false;
      ClickFilterBox(id);
      return true;
    case SetPlace::Active:
      return MoveTrigger(id, false, std::nullopt);
    case SetPlace::Inactive:
      if (item->placeholder || RealActiveCount() >= kMaxActiveTriggerSets) return false;
      return MoveTrigger(id, true, std::nullopt);
  }
  return false;
}

bool CaptureSettingsTreeModel::MoveUp(int id) {
  SetPlace place;
  std::size_t i;
  if (!FindMutable(id, &place, &i) || place == SetPlace::Filter || i == 0) return false;
  const auto& list = List(place);
  // Going up means standing before the previous item of the same folder.
  return MoveTrigger(id, place == SetPlace::Active, list[i - 1].id);
}

bool CaptureSettingsTreeModel::MoveDown(int id) {
  SetPlace place;
  std::size_t i;
  if (!FindMutable(id, &place, &i) || place == SetPlace::Filter) return false;
  const auto& list = List(place);
  if (i + 1 >= list.size()) return false;
  std::optional<int> before;
  // Going down means standing before the item after next. In A, B, placeholder, moving A gives B,
  // A, placeholder. Moving B finds no such item, and MoveTrigger puts it back above the
  // placeholder, so the order stays but the answer is true.
  if (i + 2 < list.size()) before = list[i + 2].id;
  return MoveTrigger(id, place == SetPlace::Active, before);
}

bool CaptureSettingsTreeModel::MoveTrigger(int id, bool toActive, std::optional<int> before) {
  SetPlace from;
  std::size_t i;
  SetItem* found = FindMutable(id, &from, &i);
  if (!found || from == SetPlace::Filter) return false;
  auto& target = toActive ? active_ : inactive_;
  // Keeps a placeholder at the end of the folder last. The id check covers the case where that
  // placeholder is itself the item being moved.
  if (!before && !target.empty() && target.back().placeholder && target.back().id != id) before = target.back().id;
  if (before == id) {
    // Before itself: the set stays where it is.
    const auto& list = List(from);
    // The set's own id would not be found once it is erased, and the set would land at the end.
    // Its next sibling is used instead: in A, B, C, moving A before A becomes moving A before B.
    before = i + 1 < list.size() ? std::optional<int>(list[i + 1].id) : std::nullopt;
  }
  // Copied first, because the erase below invalidates `found`.
  const SetItem item = *found;
  auto& source = List(from);
  source.erase(source.begin() + static_cast<std::ptrdiff_t>(i));
  auto at = target.end();
  // Searched only after the erase, since source and target may be the same vector and older
  // iterators would be invalid. An id not in the target gives end().
  if (before) at = std::find_if(target.begin(), target.end(), [&](const SetItem& s) { return s.id == *before; });
  target.insert(at, item);
  if (toActive) UpdateStartStopMarks(id);
  // With 15 real sets and a placeholder, a set moved in makes 17 items, so the placeholder is
  // dropped and 16 real sets remain. EnsurePlaceholders then adds none until a place is free.
  if (active_.size() > kMaxActiveTriggerSets) {
    auto ph = std::find_if(active_.begin(), active_.end(), [](const SetItem& s) { return s.placeholder; });
    if (ph != active_.end()) {
      const int gone = ph->id;
      active_.erase(ph);
      hooks_->DiscardPlaceholder(gone);
    }
  }
  EnsurePlaceholders();
  return true;
}

// ---- drag and drop ----

bool CaptureSettingsTreeModel::CanDrag(int id) const {
  const auto place = PlaceOf(id);
  return place && *place != SetPlace::Filter && !Find(id)->placeholder;
}

bool CaptureSettingsTreeModel::DropAllowed(bool fromActive, std::size_t realActiveAtStart, SetPlace targetFolder) {
  switch (targetFolder) {
    case SetPlace::Active:
      // The count includes a set dragged from the active folder, so reordering is allowed at 16,
      // while a set from the inactive folder needs a count of at most 15.
      return fromActive ? realActiveAtStart <= kMaxActiveTriggerSets : realActiveAtStart < kMaxActiveTriggerSets;
    case SetPlace::Inactive:
      return true;
    case SetPlace::Filter:
      break;
  }
  return false;
}

std::optional<CaptureSettingsTreeModel::DropPlace> CaptureSettingsTreeModel::FindDrop(
    bool fromActive, std::size_t realActiveAtStart, const DropTarget& target) const {
  if (target.folder) {
    if (!DropAllowed(fromActive, realActiveAtStart, *target.folder)) return std::nullopt;
    return DropPlace{*target.folder, 0, false};
  }
  if (!target.item) return std::nullopt;
  SetPlace place;
  std::size_t i;
  const SetItem* item = const_cast<CaptureSettingsTreeModel*>(this)->FindMutable(*target.item, &place, &i);
  if (!item || !DropAllowed(fromActive, realActiveAtStart, place)) return std::nullopt;
  const bool before = target.upperHalf || item->placeholder;  // nothing goes below a placeholder
  if (before) return DropPlace{place, item->id, false};
  const auto& list = Items(place);
  // With inactive ids 4, 5, 6, the lower half of 5 gives "before 6" and the lower half of 6 gives
  // 0, the end. The result may be the dragged set's own id, which MoveTrigger treats as staying in
  // place.
  return DropPlace{place, i + 1 < list.size() ? list[i + 1].id : 0, true};
}

bool CaptureSettingsTreeModel::Drop(int dragged, bool fromActive, std::size_t realActiveAtStart,
                                    const DropTarget& target) {
  if (!CanDrag(dragged)) return false;
  const auto pos = FindDrop(fromActive, realActiveAtStart, target);
  if (!pos) return false;
  // The 0 that means the end becomes an empty optional, so MoveTrigger still puts the set above a
  // closing placeholder.
  return MoveTrigger(dragged, pos->folder == SetPlace::Active,
                     pos->before ? std::optional<int>(pos->before) : std::nullopt);
}
