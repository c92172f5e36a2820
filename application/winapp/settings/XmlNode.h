// The XML settings node framework: a tree of small counted node objects bound to the elements
// of a DOM document.
//
// Each node class stands for one element name and knows, per child element name, a controller
// that makes the child node. Binding a node finds or makes its element, makes a child node for
// every child element it recognises (document order) and then makes every missing single
// child on a new element with its default value (ascending byte order of the names). Any
// document, empty or partial, therefore yields a complete tree and is completed in place.
// Elements the tree does not know (and comments, text) are left untouched.
//
// The document is the only store: a value lives in the text of its element. Get parses the
// element text at that moment; Set rewrites it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"
#include "platform/com/types.h"
#include "platform/xml/dom.h"

// The argument of every bind: the element to bind to (empty: make a new one) and whether a
// newly made element is appended to the parent. Bind writes the element it ended with back.
struct XmlCreateParam {
  pelmor::xml::Node element;
  bool append = true;
};

// ---------------------------------------------------------------------------------------------
// Value interfaces and value objects

template <class T>
struct ISettingValue : IUnknown {
  virtual T Get() = 0;
  virtual bool Set(T value) = 0;

 protected:
  ~ISettingValue() = default;
};

struct ISettingValue_String : IUnknown {
  // False, and *out untouched, when the element has no text.
  virtual bool Get(std::string* out) = 0;
  virtual bool Set(const std::string& value) = 0;

 protected:
  ~ISettingValue_String() = default;
};

struct ISettingValue_Binary : IUnknown {
  // Reads count bytes (hexadecimal pairs; bytes the text does not cover take the fill byte).
  virtual unsigned Get(BYTE* buffer, unsigned count) = 0;
  virtual unsigned Set(const BYTE* bytes, unsigned count) = 0;

 protected:
  ~ISettingValue_Binary() = default;
};

bool CreateIntValue(ISettingValue<int>** out, const pelmor::xml::Node& element, int def);
bool CreateUIntValue(ISettingValue<unsigned>** out, const pelmor::xml::Node& element, unsigned def);
bool CreateDoubleValue(ISettingValue<double>** out, const pelmor::xml::Node& element, double def);
bool CreateUInt64Value(ISettingValue<std::uint64_t>** out, const pelmor::xml::Node& element, std::uint64_t def);
bool CreateStringValue(ISettingValue_String** out, const pelmor::xml::Node& element, const char* def);
bool CreateBinaryValue(ISettingValue_Binary** out, const pelmor::xml::Node& element, BYTE fill);

// ---------------------------------------------------------------------------------------------
// Leaves

enum class ValueKind { Int, UInt, Double, UInt64, String, Binary };

// One leaf child: its element name, value kind and default (or fill byte).
struct LeafSchema {
  const char* name;
  ValueKind kind;
  std::int64_t number = 0;  // int, unsigned, unsigned 64-bit default; binary fill byte
  double real = 0;          // double default
  const char* text = "";    // string default
};

constexpr LeafSchema IntLeaf(const char* n, int def) { return {n, ValueKind::Int, def, 0, ""}; }
constexpr LeafSchema UIntLeaf(const char* n, unsigned def) { return {n, ValueKind::UInt, def, 0, ""}; }
constexpr LeafSchema DoubleLeaf(const char* n, double def) { return {n, ValueKind::Double, 0, def, ""}; }
constexpr LeafSchema UInt64Leaf(const char* n, std::uint64_t def) {
  return {n, ValueKind::UInt64, static_cast<std::int64_t>(def), 0, ""};
}
constexpr LeafSchema StringLeaf(const char* n, const char* def) { return {n, ValueKind::String, 0, 0, def}; }
constexpr LeafSchema BinaryLeaf(const char* n, BYTE fill) { return {n, ValueKind::Binary, fill, 0, ""}; }

// ---------------------------------------------------------------------------------------------
// Controllers

// The controller of one child element name in its owner node.
struct INodeController : IUnknown {
  // Keeps the owner's element as the parent of the children it makes; always true.
  virtual bool SetParentNode(const pelmor::xml::Node& parent) = 0;
  // Called once after all child elements of the owner were offered.
  virtual bool Complete() = 0;
  // Makes one child node on an existing element (empty: on a new element).
  virtual bool CreateFromElement(const pelmor::xml::Node& element) = 0;

 protected:
  ~INodeController() = default;
};

class XmlLeafNode;

// Creation arguments of every node: the parent DOM node, the bind parameter and, for the
// classes that need them, the numeric key and the leaf description.
struct XmlNodeArgs {
  pelmor::xml::Node parent;
  XmlCreateParam* param = nullptr;
  std::uint32_t key = 0;
  const LeafSchema* leaf = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Nodes

class XmlNodeBase : public RCObjectRootEx<RCObjectSingleThreadModel>, public IUnknown {
 public:
  virtual bool Bind(XmlCreateParam* param);
  virtual const char* GetTagName() const = 0;

  const pelmor::xml::Node& Element() const { return element_; }
  const pelmor::xml::Node& ParentNode() const { return parent_; }

  // Leaf children registered from a table, by their place in it.
  std::size_t LeafCount() const { return leaves_.size(); }
  XmlLeafNode* Leaf(std::size_t k) const;
  int GetInt(std::size_t k) const;
  unsigned GetUInt(std::size_t k) const;
  double GetDouble(std::size_t k) const;
  std::uint64_t GetUInt64(std::size_t k) const;
  bool GetString(std::size_t k, std::string* out) const;
  unsigned GetBinary(std::size_t k, BYTE* buffer, unsigned count) const;
  bool SetInt(std::size_t k, int v) const;
  bool SetUInt(std::size_t k, unsigned v) const;
  bool SetDouble(std::size_t k, double v) const;
  bool SetUInt64(std::size_t k, std::uint64_t v) const;
  bool SetString(std::size_t k, const std::string& v) const;
  unsigned SetBinary(std::size_t k, const BYTE* bytes, unsigned count) const;

  // Creation step run by the creators: keeps the parent, registers the children, binds.
  bool Setup(const XmlNodeArgs& args);

 protected:
  XmlNodeBase() = default;
  ~XmlNodeBase() = default;

  // Registers the node's child controllers; called once before the first bind.
  virtual bool RegisterChildren() { return true; }
  // Stores the controller under the name, replacing one stored earlier. Always true.
  bool RegisterChild(const char* name, INodeController* controller);
  // Registers one single-child controller per row of the table, in table order.
  bool RegisterLeaves(std::span<const LeafSchema> table);
  template <class T>
  bool RegisterSingle(const char* name, ComPtr<T>* member);
  template <class T>
  bool RegisterList(const char* name, std::vector<ComPtr<T>>* list);
  template <class T>
  bool RegisterMap(const char* name, std::map<std::uint32_t, ComPtr<T>>* map);

  void SetParentDomNode(const pelmor::xml::Node& parent) { parent_ = parent; }
  virtual void OnSetup(const XmlNodeArgs&) {}

 private:
  pelmor::xml::Node parent_;
  pelmor::xml::Node element_;
  std::map<std::string, ComPtr<INodeController>> controllers_;
  std::vector<ComPtr<XmlLeafNode>> leaves_;
};

// A document root.
class XmlClassBase : public XmlNodeBase {
 public:
  // Finds the element named GetTagName() among the document's top-level nodes, or appends a
  // new one when the document has no top element, and binds the tree to it. False when the
  // document's top element has another name (a document has only one top element).
  virtual bool LoadDocument(const pelmor::xml::Document& document);
  // Creation step of a root: registers the children and loads the document.
  bool Setup(const pelmor::xml::Document& document);

 protected:
  ~XmlClassBase() = default;
};

// A node told apart from its siblings by a key attribute.
class XmlNamedNodeBase : public XmlNodeBase {
 public:
  bool Bind(XmlCreateParam* param) override;
  virtual const char* GetKeyAttributeName() const = 0;

  const std::string& KeyText() const { return keyText_; }
  // Writes the key attribute and the kept key text.
  bool SetKeyText(const std::string& text);

 protected:
  ~XmlNamedNodeBase() = default;

  std::string keyText_;
};

// A named node whose key is an unsigned number.
class XmlValuedNodeBase : public XmlNamedNodeBase {
 public:
  bool Bind(XmlCreateParam* param) override;
  std::uint32_t Key() const { return key_; }

 protected:
  ~XmlValuedNodeBase() = default;
  void OnSetup(const XmlNodeArgs& args) override { key_ = args.key; }

  std::uint32_t key_ = 0;
};

// A leaf: one value in the text of its element.
class XmlLeafNode : public XmlNodeBase {
 public:
  bool Bind(XmlCreateParam* param) override;
  const char* GetTagName() const override { return schema_ ? schema_->name : ""; }
  const LeafSchema& Schema() const { return *schema_; }

  // The value object of the leaf's kind; null for another kind.
  ISettingValue<int>* Int() const { return int_.Get(); }
  ISettingValue<unsigned>* UInt() const { return uint_.Get(); }
  ISettingValue<double>* Double() const { return double_.Get(); }
  ISettingValue<std::uint64_t>* UInt64() const { return uint64_.Get(); }
  ISettingValue_String* String() const { return string_.Get(); }
  ISettingValue_Binary* Binary() const { return binary_.Get(); }

 protected:
  ~XmlLeafNode() = default;
  void OnSetup(const XmlNodeArgs& args) override { schema_ = args.leaf; }

 private:
  const LeafSchema* schema_ = nullptr;
  ComPtr<ISettingValue<int>> int_;
  ComPtr<ISettingValue<unsigned>> uint_;
  ComPtr<ISettingValue<double>> double_;
  ComPtr<ISettingValue<std::uint64_t>> uint64_;
  ComPtr<ISettingValue_String> string_;
  ComPtr<ISettingValue_Binary> binary_;
};

// Makes a node of class T over the parent DOM node and binds it with the parameter. On true
// *out receives the node with one reference; on false *out is left as it was.
template <class T>
bool CreateXmlNode(T** out, const pelmor::xml::Node& parent, XmlCreateParam* param, std::uint32_t key = 0,
                   const LeafSchema* leaf = nullptr) {
  T* made = nullptr;
  if (!RCObject2<T, XmlNodeArgs>::Create(&made, XmlNodeArgs{parent, param, key, leaf})) return false;
  *out = made;
  return true;
}

// Makes a document root of class T and loads the document into it.
template <class T>
bool CreateXmlRoot(T** out, const pelmor::xml::Document& document) {
  T* made = nullptr;
  if (!RCObject2<T, pelmor::xml::Document>::Create(&made, document)) return false;
  *out = made;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Controller classes

class NodeCreatorRoot : public RCObjectRootEx<RCObjectSingleThreadModel>, public INodeController {
 public:
  bool SetParentNode(const pelmor::xml::Node& parent) override {
    parent_ = parent;
    return true;
  }

 protected:
  ~NodeCreatorRoot() = default;
  pelmor::xml::Node parent_;
};

// Single child of class T, stored in the owner's member.
template <class T>
class NodeCreatorSingleton : public NodeCreatorRoot {
 public:
  struct Args {
    ComPtr<T>* member;
    const LeafSchema* leaf = nullptr;
  };
  bool Setup(const Args& a) {
    member_ = a.member;
    leaf_ = a.leaf;
    return true;
  }
  bool Complete() override { return *member_ ? true : CreateFromElement(pelmor::xml::Node()); }
  bool CreateFromElement(const pelmor::xml::Node& element) override {
    XmlCreateParam p{element, true};
    T* made = nullptr;
    if (!CreateXmlNode<T>(&made, parent_, &p, 0, leaf_)) return false;
    *member_ = ComPtr<T>::Attach(made);
    return true;
  }

 protected:
  ~NodeCreatorSingleton() = default;

 private:
  ComPtr<T>* member_ = nullptr;
  const LeafSchema* leaf_ = nullptr;
};

// Reads the key attribute of an element before a named item is made on it. Elements without
// the key are left alone (kept in the document, not read).
std::optional<std::string> ReadKeyAttribute(const pelmor::xml::Node& element, const char* keyName);

// List child: one T per element, appended in document order. A named item whose element has
// no key attribute, or whose key an earlier item already has, is left in the document and not
// listed, so one damaged or duplicated item does not disable the others.
template <class T>
class NodeEnumerator : public NodeCreatorRoot {
 public:
  bool Setup(std::vector<ComPtr<T>>* list) {
    list_ = list;
    return true;
  }
  bool Complete() override { return true; }
  bool CreateFromElement(const pelmor::xml::Node& element) override {
    if (element) {
      auto key = ReadKeyAttribute(element, T::kKeyAttributeName);
      if (!key) return true;
      for (const auto& item : *list_)
        if (item->KeyText() == *key) return true;
    }
    XmlCreateParam p{element, true};
    T* made = nullptr;
    if (!CreateXmlNode<T>(&made, parent_, &p)) return false;
    list_->push_back(ComPtr<T>::Attach(made));
    return true;
  }

 protected:
  ~NodeEnumerator() = default;

 private:
  std::vector<ComPtr<T>>* list_ = nullptr;
};

// Map child: one T per element, stored under its numeric key (a later element of the same key
// replaces the node of an earlier one). Elements without the key attribute are left alone.
template <class T>
class NodeMapEnumerator : public NodeCreatorRoot {
 public:
  bool Setup(std::map<std::uint32_t, ComPtr<T>>* map) {
    map_ = map;
    return true;
  }
  bool Complete() override { return true; }
  bool CreateFromElement(const pelmor::xml::Node& element) override {
    if (element && !ReadKeyAttribute(element, T::kKeyAttributeName)) return true;
    XmlCreateParam p{element, true};
    T* made = nullptr;
    if (!CreateXmlNode<T>(&made, parent_, &p, 0)) return false;
    (*map_)[made->Key()] = ComPtr<T>::Attach(made);
    return true;
  }

 protected:
  ~NodeMapEnumerator() = default;

 private:
  std::map<std::uint32_t, ComPtr<T>>* map_ = nullptr;
};

template <class T>
bool XmlNodeBase::RegisterSingle(const char* name, ComPtr<T>* member) {
  INodeController* c = nullptr;
  if (!RCObject2<NodeCreatorSingleton<T>, typename NodeCreatorSingleton<T>::Args>::Create(
          &c, typename NodeCreatorSingleton<T>::Args{member, nullptr}))
    return false;
  RegisterChild(name, c);
  c->Release();
  return true;
}

template <class T>
bool XmlNodeBase::RegisterList(const char* name, std::vector<ComPtr<T>>* list) {
  INodeController* c = nullptr;
  if (!RCObject2<NodeEnumerator<T>, std::vector<ComPtr<T>>*>::Create(&c, list)) return false;
  RegisterChild(name, c);
  c->Release();
  return true;
}

template <class T>
bool XmlNodeBase::RegisterMap(const char* name, std::map<std::uint32_t, ComPtr<T>>* map) {
  INodeController* c = nullptr;
  if (!RCObject2<NodeMapEnumerator<T>, std::map<std::uint32_t, ComPtr<T>>*>::Create(&c, map)) return false;
  RegisterChild(name, c);
  c->Release();
  return true;
}
