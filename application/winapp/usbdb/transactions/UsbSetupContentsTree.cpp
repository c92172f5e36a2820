/*
 * Builds trees of decoded USB request fields and turns them into flat, indented lists of text. A
 * decoder creates nodes, adds values and child nodes to them in display order, and wraps the root
 * in a contents tree. GetFlat walks that tree once into a list of entries with depths, and
 * ListSetupNode reads the list by index into label and value pairs. Nodes, values and listings
 * share their parts by reference counting. The two child reads of a node and the walk depend on
 * each other's exact S_OK and S_FALSE results.
 */
#include "application/winapp/usbdb/transactions/UsbSetupContentsTree.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string_view>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/RCObject.h"
#include "platform/com/bstr.h"
#include "platform/ui/resources.h"

namespace UsbDB {
namespace {

// Null becomes an empty string. The conversion can throw std::bad_alloc, which callers must catch
// before it crosses an interface.
std::string ToUtf8(const OLECHAR* text) {
  if (!text) return {};
  return pelmor::Utf16ToUtf8(std::u16string_view(text));
}

// A new BSTR of UTF-8 text; false when out of memory.
bool CopyOut(const std::string& text, BSTR* out) {
  *out = pelmor::AllocBstr(text);
  return *out != nullptr;
}

// The string-table text of id in the user-interface language.
std::optional<std::string> TableText(UINT id) {
  // Both a missing resource module and a missing string come back as no value; callers decide
  // whether that is an error.
  const pelmor::ui::ResourceModule* module = pelmor::ui::GetResourceModule();
  if (!module) return std::nullopt;
  return module->FindString(id, pelmor::ui::GetUiLanguage());
}

// ---------------------------------------------------------------------------------------------
class UsbSetupValue : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbSetupValue {
 public:
  // Null texts are stored as empty ones, so the two cannot be told apart later. The bytes and the
  // viewer are replaced only after both conversions succeeded.
  HRESULT Set(const OLECHAR* name, const OLECHAR* text, IUsbDataBytes* bytes, IUnknown* viewer) override {
    try {
      name_ = ToUtf8(name);
      text_ = ToUtf8(text);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    bytes_ = bytes;
    viewer_ = viewer;
    return S_OK;
  }

  // Strings already in *name or *text are overwritten, not freed, so the caller passes empty
  // variables and frees what it receives.
  HRESULT Get(BSTR* name, BSTR* text, IUsbDataBytes** bytes, IUnknown** viewer) override {
    if (name && !CopyOut(name_, name)) return E_OUTOFMEMORY;
    if (text && !CopyOut(text_, text)) {
      // The name was already handed out; it is taken back so that a failed call leaves the caller
      // nothing to free.
      if (name) {
        SysFreeString(*name);
        *name = nullptr;
      }
      return E_OUTOFMEMORY;
    }
    if (bytes) bytes_.CopyTo(bytes);
    if (viewer) viewer_.CopyTo(viewer);
    return S_OK;
  }

 private:
  std::string name_;
  std::string text_;
  ComPtr<IUsbDataBytes> bytes_;
  ComPtr<IUnknown> viewer_;
};

// ---------------------------------------------------------------------------------------------
class UsbSetupTreeNode : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbSetupTreeNode {
 public:
  bool Setup(BYTE flag) {
    flag_ = flag;
    return true;
  }

  HRESULT SetName(const OLECHAR* name) override {
    try {
      if (name)
        name_ = ToUtf8(name);
      else
        name_.reset();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT GetName(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A node without a name leaves *out null, while one with an empty name returns a copy of it.
    if (name_ && !CopyOut(*name_, out)) return E_OUTOFMEMORY;
    return S_OK;
  }

  HRESULT GetChildNode(ULONG index, IUsbSetupTreeNode** out) override {
    if (index >= entries_.size()) return E_INVALIDARG;
    if (!out) return E_POINTER;
    const Entry& e = entries_[index];
    e.node.CopyTo(out);
    // S_FALSE means the entry exists but is a value. The flat walk tells this apart from
    // E_INVALIDARG, the end of the entries.
    return e.node ? S_OK : S_FALSE;
  }

  // The child must not be null: the flat walk takes an entry with neither value nor node as the
  // end of this node's entries. Nor may a node be placed below itself, since the walk would follow
  // the loop without end.
  HRESULT AppendNode(IUsbSetupTreeNode* child) override { return Append(Entry{nullptr, child}); }

  HRESULT CreateNode(BYTE flag, IUsbSetupTreeNode** out) override {
    if (!out) return E_POINTER;
    return CreateUsbSetupTreeNode(flag, out) ? S_OK : E_OUTOFMEMORY;
  }

  bool SetFlag(BYTE flag) override {
    flag_ = flag;
    return true;
  }
  BYTE GetFlag() override { return flag_; }

  HRESULT GetChildValue(ULONG index, IUsbSetupValue** out) override {
    if (index >= entries_.size()) return E_INVALIDARG;
    if (!out) return E_POINTER;
    const Entry& e = entries_[index];
    e.value.CopyTo(out);
    return e.value ? S_OK : S_FALSE;
  }

  HRESULT AddValueById(UINT nameId, const OLECHAR* text, IUsbDataBytes* bytes) override {
    const std::optional<std::string> name = TableText(nameId);
    if (!name) return E_INVALIDARG;
    // The temporary UTF-16 text lives until the call returns, which is enough because the value
    // stores its own UTF-8 copy.
    return AddValue(pelmor::Utf8ToUtf16(*name).c_str(), text, bytes, nullptr);
  }

  HRESULT AddValueByIds(UINT nameId, UINT textId, IUsbDataBytes* bytes) override {
    const std::optional<std::string> name = TableText(nameId);
    const std::optional<std::string> text = TableText(textId);
    // Both texts must exist; otherwise nothing is added.
    if (!name || !text) return E_INVALIDARG;
    return AddValue(pelmor::Utf8ToUtf16(*name).c_str(), pelmor::Utf8ToUtf16(*text).c_str(), bytes, nullptr);
  }

  HRESULT AddValue(const OLECHAR* name, const OLECHAR* text, IUsbDataBytes* bytes, IUnknown* viewer) override {
    UsbSetupValue* value = nullptr;
    if (!RCObject2<UsbSetupValue>::Create(&value)) return E_OUTOFMEMORY;
    // Takes over the reference from creation, so the value is released if Set or Append fails.
    ComPtr<IUsbSetupValue> held = ComPtr<IUsbSetupValue>::Attach(value);
    const HRESULT hr = held->Set(name, text, bytes, viewer);
    if (FAILED(hr)) return hr;
    return Append(Entry{held, nullptr});
  }

  HRESULT Reserved(void*) override {
    PELMOR_REPORT_INTERNAL_ERROR();
    return E_NOTIMPL;
  }

  // Splits the bytes into one value per row; 20 bytes give rows of 8, 8 and 4. Every row keeps its
  // own sub-range, so a selected row leads back to just its bytes. An empty range adds nothing and
  // succeeds, and if a later row fails the earlier ones stay in the node.
  HRESULT AddHexRows(UINT nameId, IUsbDataBytes* bytes) override {
    if (!bytes) return E_POINTER;
    // Unlike AddValueById, a missing table text is accepted and leaves the first row unnamed.
    std::u16string name = pelmor::Utf8ToUtf16(TableText(nameId).value_or(std::string()));
    const ULONG n = bytes->GetCount();
    for (ULONG p = 0; p < n; p += 8) {
      const ULONG k = std::min<ULONG>(8, n - p);
      ComPtr<IUsbDataBytes> row;
      HRESULT hr = bytes->GetRange(p, k, &row);
      if (FAILED(hr) || !row) {
        PELMOR_REPORT_INTERNAL_ERROR();
        return FAILED(hr) ? hr : E_FAIL;
      }
      std::u16string text;
      for (ULONG i = 0; i < k; ++i) {
        ComPtr<IUsbDataByte> b;
        hr = row->GetAt(i, &b);
        // A success code other than S_OK also means there is no byte here, and is turned into
        // E_FAIL.
        if (hr != S_OK || !b) {
          PELMOR_REPORT_INTERNAL_ERROR();
          return FAILED(hr) ? hr : E_FAIL;
        }
        // Two digits and the terminator; a byte never needs more.
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", b->GetValue());
        if (i > 0) text.push_back(u' ');
        text.push_back(static_cast<char16_t>(digits[0]));
        text.push_back(static_cast<char16_t>(digits[1]));
      }
      hr = AddValue(name.c_str(), text.c_str(), row.Get(), nullptr);
      if (FAILED(hr)) {
        PELMOR_REPORT_INTERNAL_ERROR();
        return hr;
      }
      // Leaves the rows after the first without a name, so they read as its continuation.
      name.clear();
    }
    return S_OK;
  }

 private:
  // Holds either a value or a child node, with the other pointer null. One shared vector keeps the
  // two kinds in the order they were added.
  struct Entry {
    ComPtr<IUsbSetupValue> value;
    ComPtr<IUsbSetupTreeNode> node;
  };

  HRESULT Append(Entry e) {
    try {
      entries_.push_back(std::move(e));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // No value means unnamed, which is different from an empty name.
  std::optional<std::string> name_;
  BYTE flag_ = 0;
  std::vector<Entry> entries_;
};

// ---------------------------------------------------------------------------------------------
class UsbFlatSetupContentsTree : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbFlatSetupContentsTree {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<UsbFlatSetupContentsTree, IUsbFlatSetupContentsTree, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface() { PELMOR_REPORT_INTERNAL_ERROR(); }

  // Depth-first walk from the root, with an explicit stack so deep trees cannot exhaust the
  // thread's stack. A node's entries are read by index until both reads fail.
  bool Build(IUsbSetupTreeNode* root) {
    // A tree without a root is valid and gives an empty listing.
    if (!root) return true;
    struct Frame {
      IUsbSetupTreeNode* node;
      LONG depth;
      ULONG next;
    };
    try {
      std::vector<Frame> stack;
      // The root's own entry comes first and holds the reference that the raw pointer in its frame
      // relies on.
      entries_.push_back(Entry{0, root, nullptr});
      stack.push_back(Frame{root, 0, 0});
      while (!stack.empty()) {
        // This reference is invalid after the push_back below, which may move the frames. The
        // index is therefore advanced, and the depth copied, before anything is pushed.
        Frame& f = stack.back();
        const ULONG index = f.next++;
        const LONG depth = f.depth + 1;
        ComPtr<IUsbSetupValue> value;
        // A root holding value A, node B with value C, and then value D is listed as root 0, A 1,
        // B 1, C 2, D 1.
        HRESULT hr = f.node->GetChildValue(index, &value);
        if (hr == S_OK && value) {
          entries_.push_back(Entry{depth, nullptr, value});
          continue;
        }
        ComPtr<IUsbSetupTreeNode> child;
        if (hr == S_FALSE && f.node->GetChildNode(index, &child) == S_OK && child) {
          entries_.push_back(Entry{depth, child, nullptr});
          // The child's entries are walked before the rest of this node's, because the new frame
          // is now on top.
          stack.push_back(Frame{child.Get(), depth, 0});  // the entry keeps the child alive
          continue;
        }
        // Neither read gave an entry, so this node is finished and its parent goes on at its own
        // next index.
        stack.pop_back();
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  ULONG GetCount() override { return static_cast<ULONG>(entries_.size()); }

  // The index just past the end answers S_FALSE, not an error, so a caller can count up until the
  // result is no longer S_OK. Names and texts are fetched from the nodes and values on each call,
  // so a rename after the listing was made still shows.
  HRESULT GetEntry(ULONG index, LONG* depth, BSTR* name, BSTR* text) override {
    if (index > entries_.size()) return E_INVALIDARG;
    if (index == entries_.size()) return S_FALSE;
    const Entry& e = entries_[index];
    if (depth) *depth = e.depth;
    if (e.node) {
      if (!name) return S_OK;
      return e.node->GetName(name);
    }
    return e.value->Get(name, text, nullptr, nullptr);
  }

 private:
  struct Entry {
    LONG depth;
    ComPtr<IUsbSetupTreeNode> node;
    ComPtr<IUsbSetupValue> value;
  };
  std::vector<Entry> entries_;
};

// ---------------------------------------------------------------------------------------------
class UsbSetupContentsTree : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbSetupContentsTree {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<UsbSetupContentsTree, IUsbSetupContentsTree, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface() { PELMOR_REPORT_INTERNAL_ERROR(); }

  // For a newly created tree: an earlier name would be overwritten without being freed. A null
  // name leaves the tree unnamed, which GetName reports as S_FALSE.
  bool Init(IUsbSetupTreeNode* root, const OLECHAR* name) {
    root_ = root;
    if (name) {
      name_ = SysAllocString(name);
      if (!name_) return false;
    }
    return true;
  }
  // SysFreeString accepts null, so an unnamed tree needs no check.
  ~UsbSetupContentsTree() { SysFreeString(name_); }

  HRESULT GetName(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!name_) return S_FALSE;
    *out = SysAllocStringLen(name_, SysStringLen(name_));
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT GetRoot(IUsbSetupTreeNode** out) override {
    if (!out) return E_POINTER;
    return root_.CopyTo(out);
  }

  // Each call walks the tree again. Entries added to the tree later do not appear in a listing
  // made before.
  HRESULT GetFlat(IUsbFlatSetupContentsTree** out) override {
    if (!out) return E_POINTER;
    UsbFlatSetupContentsTree* flat = nullptr;
    if (!RCObject2<UsbFlatSetupContentsTree>::Create(&flat)) return E_OUTOFMEMORY;
    // Holds the listing while it is being built, so a failed Build releases it; Detach passes the
    // reference to the caller.
    ComPtr<IUsbFlatSetupContentsTree> held = ComPtr<IUsbFlatSetupContentsTree>::Attach(flat);
    if (!flat->Build(root_.Get())) return E_OUTOFMEMORY;
    *out = held.Detach();
    return S_OK;
  }

 private:
  BSTR name_ = nullptr;
  ComPtr<IUsbSetupTreeNode> root_;
};

}  // namespace

bool CreateUsbSetupTreeNode(BYTE flag, IUsbSetupTreeNode** out) {
  if (!out) return false;
  UsbSetupTreeNode* node = nullptr;
  if (!RCObject2<UsbSetupTreeNode, BYTE>::Create(&node, flag)) return false;
  *out = node;
  return true;
}

bool CreateUsbSetupContentsTree(IUsbSetupTreeNode* root, const OLECHAR* name, IUsbSetupContentsTree** out) {
  if (!out) return false;
  UsbSetupContentsTree* tree = nullptr;
  if (!RCObject2<UsbSetupContentsTree>::Create(&tree)) return false;
  if (!tree->Init(root, name)) {
    // Gives up the only reference; destroying the tree also releases the root that Init had
    // already stored.
    static_cast<IUsbSetupContentsTree*>(tree)->Release();
    return false;
  }
  *out = tree;
  return true;
}

// Adds to lines without clearing them, so several listings can be gathered in one vector. An error
// from GetEntry ends the loop just like the end of the list.
void ListSetupNode(IUsbFlatSetupContentsTree* flat, SetupContentsLines& lines) {
  if (!flat) return;
  for (ULONG i = 0;; ++i) {
    LONG depth = 0;
    // Declared inside the loop because GetEntry overwrites the pointers and leaves the text alone
    // for a node; a shared variable would carry over the previous value's text.
    pelmor::Bstr name;
    pelmor::Bstr text;
    if (flat->GetEntry(i, &depth, &name, &text) != S_OK) break;
    // One blank per level: a name at depth 2 gets two blanks in front. The root has none.
    std::string label(depth > 0 ? static_cast<std::size_t>(depth) : 0, ' ');
    label += name.Utf8();
    lines.emplace_back(std::move(label), text.Utf8());
  }
}

bool ListSetupContents(IUsbSetupContentsTree* tree, SetupContentsLines& lines) {
  ComPtr<IUsbFlatSetupContentsTree> flat;
  if (!tree || FAILED(tree->GetFlat(&flat)) || !flat) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }
  ListSetupNode(flat.Get(), lines);
  return true;
}

void RegisterUsbSetupContentsTreeClass() {
  // Trees made this way do not go through Init here, so they start with the null name and root of
  // the member defaults.
  RegisterComponentClass(CLSID_UsbSetupContentsTree, &CreateComponentOf<UsbSetupContentsTree>);
}

}  // namespace UsbDB
