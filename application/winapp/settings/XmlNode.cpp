/*
 * Binds counted node objects to the elements of a DOM document and reads and writes typed values
 * in the element text. A node's Setup registers its child controllers, then Bind finds or makes
 * the element, offers the existing child elements to the controllers and lets them make what is
 * absent. Leaves end this recursion: their Bind makes one value object that keeps the element and
 * a default. Named and valued nodes extend Bind with a key attribute. Controllers keep addresses
 * of their owner's members, so registration comes before binding and those members must not move.
 */
#include "application/winapp/settings/XmlNode.h"

#include <memory>

#include "platform/xml/number_text.h"

namespace xml = pelmor::xml;

// ---------------------------------------------------------------------------------------------
// Value objects

namespace {

// Holds the element that a value object reads and writes. Setup refuses an empty element, so later
// calls need not test it.
class XmlNodeValueRoot2 : public RCObjectRootEx<RCObjectSingleThreadModel> {
 public:
  bool Setup(const xml::Node& element) {
    element_ = element;
    return static_cast<bool>(element_);
  }

 protected:
  ~XmlNodeValueRoot2() = default;
  // The element text; nothing when it is empty.
  std::optional<std::string> ReadText() const {
    // Only a string of length zero counts as no value; any other text goes on to the parser.
    std::string t = element_.Text();
    if (t.empty()) return std::nullopt;
    return t;
  }
  void PutText(std::string_view text) { element_.SetText(text); }

 private:
  xml::Node element_;
};

// Pairs a parser with a formatter per number type. The primary template has no body, so a value
// object over a type without a specialisation does not compile.
template <class T>
struct ValueTraits;
template <>
struct ValueTraits<int> {
  static std::optional<int> Parse(const std::string& t) { return xml::ScanInt(t); }
  static std::string Format(int v) { return xml::FormatInt(v); }
};
template <>
struct ValueTraits<unsigned> {
  static std::optional<unsigned> Parse(const std::string& t) { return xml::ScanUnsigned(t); }
  static std::string Format(unsigned v) { return xml::FormatUnsigned(v); }
};
template <>
struct ValueTraits<double> {
  static std::optional<double> Parse(const std::string& t) { return xml::ParseDouble(t); }
  static std::string Format(double v) { return xml::FormatDouble(v); }
};
template <>
struct ValueTraits<std::uint64_t> {
  static std::optional<std::uint64_t> Parse(const std::string& t) { return xml::ParseUInt64(t); }
  static std::string Format(std::uint64_t v) { return xml::FormatUInt64(v); }
};

template <class T>
class XmlNodeValue2 : public XmlNodeValueRoot2, public ISettingValue<T> {
 public:
  // Falls back to the default in two cases: no text, or text the parser rejects. Rejected text
  // stays in the document until the next Set.
  T Get() override {
    auto t = ReadText();
    if (!t) return default_;
    return ValueTraits<T>::Parse(*t).value_or(default_);
  }
  bool Set(T v) override {
    PutText(ValueTraits<T>::Format(v));
    return true;
  }
  // Keeps the default; writes it into an element without text.
  virtual bool Init(T def) {
    // The default is kept before the early return because Get may need it later, for example when
    // the text is present but cannot be parsed. Such text counts as present and is not overwritten
    // here.
    default_ = def;
    if (ReadText()) return true;
    return Set(def);
  }

 protected:
  ~XmlNodeValue2() = default;

 private:
  T default_{};
};

class XmlNodeValue_String2 : public XmlNodeValueRoot2, public ISettingValue_String {
 public:
  // Unlike the numeric Get, this does not fall back to default_: a string set to empty later reads
  // as false.
  bool Get(std::string* out) override {
    auto t = ReadText();
    if (!t) return false;
    *out = *t;
    return true;
  }
  bool Set(const std::string& v) override {
    PutText(v);
    return true;
  }
  virtual bool Init(const char* def) {
    // A null default becomes an empty string, as std::string cannot be assigned from null. An
    // empty default leaves the element without text, so Get then returns false.
    default_ = def ? def : "";
    if (ReadText()) return true;
    return Set(default_);
  }

 protected:
  ~XmlNodeValue_String2() = default;

 private:
  std::string default_;
};

class XmlNodeValue_Binary2 : public XmlNodeValueRoot2, public ISettingValue_Binary {
 public:
  // The result is the requested count whatever the length of the text, so a caller cannot tell
  // from it how many bytes were filled in.
  unsigned Get(BYTE* buffer, unsigned count) override {
    std::string t = ReadText().value_or(std::string());
    xml::ScanHexBytes(t, buffer, count, fill_);
    return count;
  }
  unsigned Set(const BYTE* bytes, unsigned count) override {
    PutText(xml::FormatHexBytes(bytes, count));
    return count;
  }
  // Notes the fill byte; the element text is not touched.
  virtual bool Init(BYTE fill) {
    fill_ = fill;
    return true;
  }

 protected:
  ~XmlNodeValue_Binary2() = default;

 private:
  BYTE fill_ = 0;
};

// Makes an Impl on the element, then gives it the default through Init. *out is written only when
// both steps succeed.
template <class Impl, class I, class D>
bool CreateValue(I** out, const xml::Node& element, D def) {
  Impl* made = nullptr;
  if (!RCObject2<Impl, xml::Node>::Create(&made, element)) return false;
  if (!made->Init(def)) {
    // Gives back the reference from Create, so a failed Init leaves no object behind.
    static_cast<I*>(made)->Release();
    return false;
  }
  *out = made;
  return true;
}

}  // namespace

bool CreateIntValue(ISettingValue<int>** out, const xml::Node& element, int def) {
  return CreateValue<XmlNodeValue2<int>>(out, element, def);
}
bool CreateUIntValue(ISettingValue<unsigned>** out, const xml::Node& element, unsigned def) {
  return CreateValue<XmlNodeValue2<unsigned>>(out, element, def);
}
bool CreateDoubleValue(ISettingValue<double>** out, const xml::Node& element, double def) {
  return CreateValue<XmlNodeValue2<double>>(out, element, def);
}
bool CreateUInt64Value(ISettingValue<std::uint64_t>** out, const xml::Node& element, std::uint64_t def) {
  return CreateValue<XmlNodeValue2<std::uint64_t>>(out, element, def);
}
bool CreateStringValue(ISettingValue_String** out, const xml::Node& element, const char* def) {
  return CreateValue<XmlNodeValue_String2>(out, element, def);
}
bool CreateBinaryValue(ISettingValue_Binary** out, const xml::Node& element, BYTE fill) {
  return CreateValue<XmlNodeValue_Binary2>(out, element, fill);
}

// ---------------------------------------------------------------------------------------------
// XmlNodeBase

bool XmlNodeBase::Setup(const XmlNodeArgs& args) {
  // The parent and the data kept by OnSetup must be in place before Bind: a new element takes its
  // name from GetTagName, which a leaf reads from its schema.
  parent_ = args.parent;
  OnSetup(args);
  if (!RegisterChildren()) return false;
  if (!args.param) return false;
  return Bind(args.param);
}

// The callers release their own reference right after this, so the map entry is what keeps the
// controller alive.
bool XmlNodeBase::RegisterChild(const char* name, INodeController* controller) {
  controllers_[name] = controller;
  return true;
}

// Takes one table per node: a second call would empty leaves_ while earlier controllers still
// point into it. The table rows must outlive the node too, since each leaf keeps the address of
// its row.
bool XmlNodeBase::RegisterLeaves(std::span<const LeafSchema> table) {
  // Sized once: the controllers keep the addresses of these members.
  leaves_.clear();
  leaves_.resize(table.size());
  for (std::size_t k = 0; k < table.size(); ++k) {
    using Creator = NodeCreatorSingleton<XmlLeafNode>;
    INodeController* c = nullptr;
    // std::addressof is needed because & on a ComPtr yields the address of the inner pointer, as
    // the creator calls in XmlLeafNode::Bind use it.
    if (!RCObject2<Creator, Creator::Args>::Create(&c, Creator::Args{std::addressof(leaves_[k]), &table[k]})) return false;
    RegisterChild(table[k].name, c);
    c->Release();
  }
  return true;
}

// A failure part way returns false without undoing anything: elements already appended stay in the
// document.
bool XmlNodeBase::Bind(XmlCreateParam* param) {
  if (!param->element) {
    // Without a parent no element can be made, so made stays empty and the bind fails.
    xml::Node made = parent_ ? parent_.CreateElement(GetTagName()) : xml::Node();
    if (!made) return false;
    if (param->append && !parent_.AppendChild(made)) return false;
    param->element = made;
  }
  element_ = param->element;
  for (auto& [name, c] : controllers_)
    if (!c->SetParentNode(element_)) return false;
  for (const xml::Node& child : element_.Children()) {
    if (child.Type() != xml::NodeType::Element) continue;
    auto it = controllers_.find(child.Name());
    // When a single-child name occurs twice, the later element takes the owner's member and the
    // earlier one stays unused in the document.
    if (it != controllers_.end() && !it->second->CreateFromElement(child)) return false;
  }
  // Runs after the loop over the children has ended, so elements appended here are not offered to
  // the controllers a second time.
  for (auto& [name, c] : controllers_)
    if (!c->Complete()) return false;
  return true;
}

// An index past the table gives null, which the accessors below turn into 0 or false.
XmlLeafNode* XmlNodeBase::Leaf(std::size_t k) const { return k < leaves_.size() ? leaves_[k].Get() : nullptr; }

// The accessors below follow one pattern: a bad index or a leaf of another kind gives 0 or false.
// A 0 from a numeric getter may therefore also be a stored 0.
int XmlNodeBase::GetInt(std::size_t k) const {
  auto* l = Leaf(k);
  return l && l->Int() ? l->Int()->Get() : 0;
}
unsigned XmlNodeBase::GetUInt(std::size_t k) const {
  auto* l = Leaf(k);
  return l && l->UInt() ? l->UInt()->Get() : 0;
}
double XmlNodeBase::GetDouble(std::size_t k) const {
  auto* l = Leaf(k);
  return l && l->Double() ? l->Double()->Get() : 0.0;
}
std::uint64_t XmlNodeBase::GetUInt64(std::size_t k) const {
  auto* l = Leaf(k);
  return l && l->UInt64() ? l->UInt64()->Get() : 0;
}
bool XmlNodeBase::GetString(std::size_t k, std::string* out) const {
  auto* l = Leaf(k);
  return l && l->String() && l->String()->Get(out);
}
unsigned XmlNodeBase::GetBinary(std::size_t k, BYTE* buffer, unsigned count) const {
  auto* l = Leaf(k);
  return l && l->Binary() ? l->Binary()->Get(buffer, count) : 0;
}
bool XmlNodeBase::SetInt(std::size_t k, int v) const {
  auto* l = Leaf(k);
  return l && l->Int() && l->Int()->Set(v);
}
bool XmlNodeBase::SetUInt(std::size_t k, unsigned v) const {
  auto* l = Leaf(k);
  return l && l->UInt() && l->UInt()->Set(v);
}
bool XmlNodeBase::SetDouble(std::size_t k, double v) const {
  auto* l = Leaf(k);
  return l && l->Double() && l->Double()->Set(v);
}
bool XmlNodeBase::SetUInt64(std::size_t k, std::uint64_t v) const {
  auto* l = Leaf(k);
  return l && l->UInt64() && l->UInt64()->Set(v);
}
bool XmlNodeBase::SetString(std::size_t k, const std::string& v) const {
  auto* l = Leaf(k);
  return l && l->String() && l->String()->Set(v);
}
unsigned XmlNodeBase::SetBinary(std::size_t k, const BYTE* bytes, unsigned count) const {
  auto* l = Leaf(k);
  return l && l->Binary() ? l->Binary()->Set(bytes, count) : 0;
}

// ---------------------------------------------------------------------------------------------
// XmlClassBase

bool XmlClassBase::Setup(const xml::Document& document) {
  if (!RegisterChildren()) return false;
  return LoadDocument(document);
}

bool XmlClassBase::LoadDocument(const xml::Document& document) {
  const xml::Node doc = document.Root();
  SetParentDomNode(doc);
  xml::Node root;
  bool otherTop = false;
  for (const xml::Node& child : doc.Children()) {
    if (child.Type() != xml::NodeType::Element) continue;
    if (child.Name() == GetTagName()) {
      root = child;
      break;
    }
    otherTop = true;
  }
  if (!root) {
    // A second top element cannot be appended: the document belongs to something else.
    if (otherTop) return false;
    root = document.CreateElement(GetTagName());
    if (!root || !doc.AppendChild(root)) return false;
  }
  // The element is set here, so Bind skips its making branch and does not append the root again.
  XmlCreateParam p{root, true};
  return Bind(&p);
}

// ---------------------------------------------------------------------------------------------
// Named and valued nodes

std::optional<std::string> ReadKeyAttribute(const xml::Node& element, const char* keyName) {
  return element.Attribute(keyName);
}

bool XmlNamedNodeBase::Bind(XmlCreateParam* param) {
  // Must be read before the base Bind, which writes the new element into param.
  const bool made = !param->element;
  if (!XmlNodeBase::Bind(param)) return false;
  if (made) {
    keyText_.clear();
    return Element().SetAttribute(GetKeyAttributeName(), "");
  }
  auto key = Element().Attribute(GetKeyAttributeName());
  // An existing element without the key fails the bind. The list and map controllers test for the
  // attribute first, so one such item does not fail its whole parent.
  if (!key) return false;
  keyText_ = *key;
  return true;
}

bool XmlNamedNodeBase::SetKeyText(const std::string& text) {
  // The document is written first; if that fails, the kept text still matches it.
  if (!Element().SetAttribute(GetKeyAttributeName(), text)) return false;
  keyText_ = text;
  return true;
}

bool XmlValuedNodeBase::Bind(XmlCreateParam* param) {
  const bool made = !param->element;
  if (!XmlNamedNodeBase::Bind(param)) return false;
  if (made) {
    // The base has just written an empty key; it is replaced by the number that OnSetup kept.
    keyText_ = xml::FormatUnsigned(key_);
    return Element().SetAttribute(GetKeyAttributeName(), keyText_);
  }
  // For an existing element the number in the document replaces the one passed at creation.
  key_ = xml::ParseKeyNumber(keyText_);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Leaves

bool XmlLeafNode::Bind(XmlCreateParam* param) {
  // The schema is tested first because the base needs its name to make a new element.
  if (!schema_ || !XmlNodeBase::Bind(param)) return false;
  const xml::Node& e = Element();
  // One value pointer is filled, the one of the schema's kind. The others stay null, and the
  // accessors rely on that.
  switch (schema_->kind) {
    case ValueKind::Int:
      return CreateIntValue(&int_, e, static_cast<int>(schema_->number));
    case ValueKind::UInt:
      return CreateUIntValue(&uint_, e, static_cast<unsigned>(schema_->number));
    case ValueKind::Double:
      return CreateDoubleValue(&double_, e, schema_->real);
    case ValueKind::UInt64:
      // Undoes the cast made in UInt64Leaf: a default of 2^64 - 1 is stored as -1 and comes back
      // unchanged.
      return CreateUInt64Value(&uint64_, e, static_cast<std::uint64_t>(schema_->number));
    case ValueKind::String:
      return CreateStringValue(&string_, e, schema_->text);
    case ValueKind::Binary:
      return CreateBinaryValue(&binary_, e, static_cast<BYTE>(schema_->number));
  }
  return false;
}
