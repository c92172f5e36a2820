/*
 * Keeps a fixed table of numbered marks and, separately, a sorted index from row keys to mark
 * numbers. In the list, the entry table and the key map change together, so lookups by number and
 * by key agree. Setting or removing a mark updates both first and then tells the observers, while
 * clearing the list tells nobody. The mapper shares no state with the list, so its user has to
 * keep the two in step.
 */
#include "application/winapp/logdoc/MarkingList.h"

#include <algorithm>
#include <map>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "platform/com/comptr.h"

namespace {

struct MarkEntry {
  bool used = false;
  ULONG key = 0;
  ComPtr<IStringEx> comment;
};

class CMarkingList : public RCObjectRootEx<RCObjectSingleThreadModel>, public IMarkingList {
 public:
  bool Setup(UsbDB::IUsbDataBase* const& database) {
    database_ = database;
    return true;
  }

  void Advise(IMarkChangeCallback* observer, bool add) override {
    if (!observer) return;
    // Observers are matched by interface pointer, so the same pointer must be passed to remove
    // one; until then the list holds a reference to it.
    auto it = std::find_if(observers_.begin(), observers_.end(),
                           [observer](const ComPtr<IMarkChangeCallback>& o) { return o.Get() == observer; });
    if (add) {
      if (it == observers_.end()) observers_.emplace_back(observer);
    } else if (it != observers_.end()) {
      observers_.erase(it);
    }
  }

  void RemoveAll() override {
    for (MarkEntry& e : entries_) e = MarkEntry{};
    keys_.clear();
  }

  HRESULT FindFreeMark(ULONG* number, ULONG first) override {
    // A `first` of 99 is accepted but leaves nothing to search: the answer is S_FALSE and
    // `*number` stays untouched.
    if (!number || first > kMarkCount) return E_INVALIDARG;
    for (ULONG i = first; i < kMarkCount; ++i) {
      if (!entries_[i].used) {
        *number = i;
        return S_OK;
      }
    }
    return S_FALSE;
  }

  HRESULT SetMark(ULONG number, ULONG key, IStringEx* comment) override {
    if (number >= kMarkCount) return E_INVALIDARG;
    ComPtr<IStringEx> text(comment);
    if (!text) GetNullString(&text);
    // One key, one mark: another entry holding the key is freed first.
    auto held = keys_.find(key);
    // With key 500 on mark 3, SetMark(7, 500) frees mark 3, so observers get RemoveMark(3) before
    // SetMark(7, 500).
    if (held != keys_.end() && held->second != number) RemoveMark(held->second);
    MarkEntry& e = entries_[number];
    // Without this, moving mark 7 from key 500 to 600 would leave 500 still leading to 7.
    // Observers hear only SetMark(7, 600), with no removal first.
    if (e.used && e.key != key) keys_.erase(e.key);
    e.used = true;
    e.key = key;
    e.comment = text;
    keys_[key] = number;
    const auto observers = observers_;  // an observer may unregister itself
    for (const auto& o : observers) o->SetMark(number, key);
    return S_OK;
  }

  HRESULT GetMark(ULONG number, ULONG* key, IStringEx** comment) override {
    if (number >= kMarkCount) return E_INVALIDARG;
    const MarkEntry& e = entries_[number];
    if (!e.used) return S_FALSE;
    if (key) *key = e.key;
    // The temporary ComPtr adds a reference and Detach hands it to the caller, who must release
    // it.
    if (comment) *comment = ComPtr<IStringEx>(e.comment).Detach();
    return S_OK;
  }

  HRESULT FindMarkByKey(ULONG key, ULONG* number, IStringEx** comment) override {
    auto it = keys_.find(key);
    if (it == keys_.end()) return S_FALSE;
    if (number) *number = it->second;
    if (comment) *comment = ComPtr<IStringEx>(entries_[it->second].comment).Detach();
    return S_OK;
  }

  bool IsMarkFree(ULONG number) override { return number < kMarkCount && !entries_[number].used; }

  HRESULT RemoveMark(ULONG number) override {
    if (number >= kMarkCount) return E_INVALIDARG;
    MarkEntry& e = entries_[number];
    if (!e.used) return S_FALSE;
    auto it = keys_.find(e.key);
    if (it != keys_.end() && it->second == number) keys_.erase(it);
    e = MarkEntry{};
    // The copy keeps the loop valid when a callback calls Advise; an observer dropped midway still
    // gets this notice.
    const auto observers = observers_;
    for (const auto& o : observers) o->RemoveMark(number);
    return S_OK;
  }

  // One key maps to one mark, so the index size equals the number of used entries.
  int GetMarkCount() override { return static_cast<int>(keys_.size()); }

  HRESULT Clone(IMarkingList** out) override {
    if (!out) return E_POINTER;
    IMarkingList* raw = nullptr;
    if (!CreateMarkingList(database_.Get(), &raw)) return E_OUTOFMEMORY;
    // Numbers are kept, gaps included, and the comment objects are shared with the copy by
    // reference.
    for (ULONG i = 0; i < kMarkCount; ++i)
      if (entries_[i].used) raw->SetMark(i, entries_[i].key, entries_[i].comment.Get());
    *out = raw;
    return S_OK;
  }

 private:
  ComPtr<UsbDB::IUsbDataBase> database_;
  MarkEntry entries_[kMarkCount];
  std::map<ULONG, ULONG> keys_;
  std::vector<ComPtr<IMarkChangeCallback>> observers_;
};

class CMarkingMapper : public RCObjectRootEx<RCObjectMultiThreadModel>, public IMarkingMapper {
 public:
  int GetCount() override { return static_cast<int>(nodes_.size()); }
  void Clear() override { nodes_.clear(); }

  bool Add(LONG value, ULONG key) override {
    std::vector<LONG>& values = nodes_[key];
    // Keeps the values sorted for the binary searches: adding 5 to {3, 7} gives {3, 5, 7}.
    // Duplicates are kept.
    values.insert(std::upper_bound(values.begin(), values.end(), value), value);
    return true;
  }

  bool FindKeyOf(LONG value, ULONG* key) override {
    for (const auto& [k, values] : nodes_) {
      if (std::binary_search(values.begin(), values.end(), value)) {
        if (key) *key = k;
        return true;
      }
    }
    return false;
  }

  bool Lookup(ULONG key, const LONG** values, ULONG* count, bool exact) override {
    // With keys 5 and 9, an inexact lookup of 6 finds 9, but one of 5 finds 5 itself.
    auto it = exact ? nodes_.find(key) : nodes_.lower_bound(key);
    if (it == nodes_.end()) return false;
    if (values) *values = it->second.data();
    if (count) *count = static_cast<ULONG>(it->second.size());
    return true;
  }

  bool Remove(LONG value) override {
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
      auto& values = it->second;
      auto v = std::lower_bound(values.begin(), values.end(), value);
      if (v == values.end() || *v != value) continue;
      values.erase(v);
      // Dropping the emptied node keeps GetCount to rows that have values and Lookup from
      // answering with an empty list.
      if (values.empty()) nodes_.erase(it);
      return true;
    }
    return false;
  }

 private:
  std::map<ULONG, std::vector<LONG>> nodes_;
};

}  // namespace

bool CreateMarkingList(UsbDB::IUsbDataBase* database, IMarkingList** out) {
  return RCObject2<CMarkingList, UsbDB::IUsbDataBase*>::Create(out, database);
}

bool CreateMarkingMapper(IMarkingMapper** out) { return RCObject2<CMarkingMapper>::Create(out); }
