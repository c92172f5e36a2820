// Setup contents trees: decoded requests and structures as trees of named values. Each value
// keeps the data bytes it was decoded from (and may carry an object viewer for them), so that a
// detail window can point at the transactions and payload offsets that carried it.
//
// Texts are UTF-16 (OLECHAR, BSTR) at the interfaces and UTF-8 inside.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "platform/com/unknown.h"

namespace UsbDB {

struct IUsbSetupValue;

// A named node with an ordered list of entries, each a value or a child node.
struct IUsbSetupTreeNode : IUnknown {
  static constexpr IID iid = MakeGuid("7DCF4370-6364-4EE4-9005-125ECF72F63C");
  // Keeps a copy of the name; null clears it.
  virtual HRESULT SetName(const OLECHAR* name) = 0;
  // A new copy of the name, null when the node has none.
  virtual HRESULT GetName(BSTR* out) = 0;
  // index >= entries: E_INVALIDARG; a node entry: S_OK; a value entry: S_FALSE with *out null.
  virtual HRESULT GetChildNode(ULONG index, IUsbSetupTreeNode** out) = 0;
  virtual HRESULT AppendNode(IUsbSetupTreeNode* child) = 0;
  // A new, empty, unnamed node that is not appended anywhere.
  virtual HRESULT CreateNode(BYTE flag, IUsbSetupTreeNode** out) = 0;
  virtual bool SetFlag(BYTE flag) = 0;
  virtual BYTE GetFlag() = 0;
  // index >= entries: E_INVALIDARG; a value entry: S_OK; a node entry: S_FALSE with *out null.
  virtual HRESULT GetChildValue(ULONG index, IUsbSetupValue** out) = 0;
  // The name is the string-table text of nameId (E_INVALIDARG when there is none).
  virtual HRESULT AddValueById(UINT nameId, const OLECHAR* text, IUsbDataBytes* bytes) = 0;
  virtual HRESULT AddValueByIds(UINT nameId, UINT textId, IUsbDataBytes* bytes) = 0;
  virtual HRESULT AddValue(const OLECHAR* name, const OLECHAR* text, IUsbDataBytes* bytes, IUnknown* viewer) = 0;
  // Not supported: E_NOTIMPL after an internal-error report.
  virtual HRESULT Reserved(void* unused) = 0;
  // The bytes as rows of up to 8 bytes in hexadecimal ("0a 1b ..."), the name (string-table
  // text of nameId, empty when there is none) on the first row only.
  virtual HRESULT AddHexRows(UINT nameId, IUsbDataBytes* bytes) = 0;

 protected:
  ~IUsbSetupTreeNode() = default;
};

// One value: name, text, the data bytes it came from and an optional viewer object.
struct IUsbSetupValue : IUnknown {
  static constexpr IID iid = MakeGuid("62154DB6-09AE-413A-ABDA-D7B4010518B7");
  virtual HRESULT Set(const OLECHAR* name, const OLECHAR* text, IUsbDataBytes* bytes, IUnknown* viewer) = 0;
  // Each out pointer may be null.
  virtual HRESULT Get(BSTR* name, BSTR* text, IUsbDataBytes** bytes, IUnknown** viewer) = 0;

 protected:
  ~IUsbSetupValue() = default;
};

struct IUsbFlatSetupContentsTree;

// A decoded request: its one-line text as the name, and the root node.
struct IUsbSetupContentsTree : IUnknown {
  static constexpr IID iid = MakeGuid("3A073B16-6FCB-4028-813F-C583E26A2297");
  // A new copy of the name; S_FALSE and *out null for an unnamed tree.
  virtual HRESULT GetName(BSTR* out) = 0;
  virtual HRESULT GetRoot(IUsbSetupTreeNode** out) = 0;
  // A new depth-first listing (empty for a tree without a root).
  virtual HRESULT GetFlat(IUsbFlatSetupContentsTree** out) = 0;

 protected:
  ~IUsbSetupContentsTree() = default;
};

// A depth-first listing of a tree: the root at depth 0, each node's values and child nodes one
// deeper than the node.
struct IUsbFlatSetupContentsTree : IUnknown {
  static constexpr IID iid = MakeGuid("F18DB219-A918-43A1-AB58-106C3E76E932");
  virtual ULONG GetCount() = 0;
  // index > count: E_INVALIDARG; index == count: S_FALSE. A node entry gives its name (text is
  // not touched), a value entry its name and text.
  virtual HRESULT GetEntry(ULONG index, LONG* depth, BSTR* name, BSTR* text) = 0;

 protected:
  ~IUsbFlatSetupContentsTree() = default;
};

bool CreateUsbSetupTreeNode(BYTE flag, IUsbSetupTreeNode** out);
// A tree holding the root (may be null) and a copy of the name (may be null).
bool CreateUsbSetupContentsTree(IUsbSetupTreeNode* root, const OLECHAR* name, IUsbSetupContentsTree** out);

// One (label, value) pair per flat entry, UTF-8: label = depth blanks and the name, value = the
// text (empty for a node).
using SetupContentsLines = std::vector<std::pair<std::string, std::string>>;
// False (after an internal-error report) when the flat listing cannot be made.
bool ListSetupContents(IUsbSetupContentsTree* tree, SetupContentsLines& lines);
void ListSetupNode(IUsbFlatSetupContentsTree* flat, SetupContentsLines& lines);

// Lets component creation make empty trees (no root, no name) by their class identifier.
void RegisterUsbSetupContentsTreeClass();

}  // namespace UsbDB
