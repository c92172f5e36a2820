/*
 * Wraps pugixml trees in handles that share one DocumentData, which owns the tree. Parsing fills
 * that tree, Node methods read or change it in place, and saving prints its top-level nodes one by
 * one. Detached nodes need a parent in pugixml, so they sit under a holder element inside the same
 * tree; code that lists top-level nodes or climbs to a parent has to test for it. New elements
 * start in the holder, AppendChild moves them out and RemoveChild moves nodes back.
 */
#include "platform/xml/dom.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace pelmor::xml {

struct DocumentData {
  pugi::xml_document doc;
  // Detached nodes live under this element of the document node; it is never saved and never
  // shown as a child of the document.
  pugi::xml_node holder;

  // Made on first need, so a document that is only read gets no extra element. The result is null
  // when pugixml cannot allocate it, and callers check for that.
  pugi::xml_node Holder() {
    if (!holder) {
      holder = doc.append_child(pugi::node_element);
      if (holder) holder.set_name("detached-nodes");
    }
    return holder;
  }
  // Without the first test, an empty node would compare equal to a holder not yet made.
  bool IsHolder(const pugi::xml_node& n) const { return holder && n == holder; }
};

namespace {

// The default flags drop comments, the declaration, processing instructions and the doctype; they
// are added so that loading and saving keeps them. Text made only of white space is still dropped.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_comments | pugi::parse_declaration |
                                 pugi::parse_pi | pugi::parse_doctype;
// Raw output adds no indentation or line breaks. A declaration that was loaded is a node of its
// own and is still printed.
constexpr unsigned kSaveFlags = pugi::format_raw | pugi::format_no_declaration;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Walks the subtree without recursion: a file may nest elements arbitrarily deep.
void CollectText(const pugi::xml_node& root, std::string& out) {
  pugi::xml_node n = root.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    if (n.type() == pugi::node_element && n.first_child()) {
      n = n.first_child();
      continue;
    }
    // Climbs from a finished branch to the nearest ancestor with a next sibling. For
    // <a>x<b>y</b>z</a>, the walk goes from y up to b and on to z, giving "xyz".
    while (n && !n.next_sibling()) {
      n = n.parent();
      // Stops before root's own siblings, whose text does not belong to the result.
      if (n == root) return;
    }
    if (n) n = n.next_sibling();
  }
}

bool IsAncestorOrSelf(pugi::xml_node candidate, pugi::xml_node n) {
  for (; n; n = n.parent())
    if (n == candidate) return true;
  return false;
}

class StringWriter : public pugi::xml_writer {
 public:
  // pugixml may deliver its output in several pieces, so each one is appended.
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
  std::string out;
};

}  // namespace

NodeType Node::Type() const {
  switch (node_.type()) {
    case pugi::node_null:
      return NodeType::None;
    case pugi::node_document:
      return NodeType::Document;
    case pugi::node_element:
      return NodeType::Element;
    case pugi::node_pcdata:
    case pugi::node_cdata:
      return NodeType::Text;
    case pugi::node_comment:
      return NodeType::Comment;
    // Declarations, processing instructions and doctypes end up here.
    default:
      return NodeType::Other;
  }
}

std::string Node::Name() const { return node_.type() == pugi::node_element ? node_.name() : std::string(); }

std::vector<Node> Node::Children() const {
  std::vector<Node> out;
  for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling()) {
    if (doc_->IsHolder(c)) continue;
    out.push_back(Node(doc_, c));
  }
  return out;
}

Node Node::Parent() const {
  pugi::xml_node p = node_.parent();
  // The null test comes first because a default-constructed Node has no doc_ to ask.
  if (!p || doc_->IsHolder(p)) return Node();
  return Node(doc_, p);
}

// The holder hangs under the document node too, so reaching the document proves nothing by itself;
// the holder test must come first on the way up.
bool Node::IsAttached() const {
  if (!node_) return false;
  for (pugi::xml_node n = node_; n; n = n.parent()) {
    if (doc_->IsHolder(n)) return false;
    if (n.type() == pugi::node_document) return true;
  }
  return false;
}

std::string Node::Text() const {
  std::string all;
  if (node_.type() == pugi::node_pcdata || node_.type() == pugi::node_cdata)
    all = node_.value();
  else
    CollectText(node_, all);
  // Only the ends are trimmed: " a  b " becomes "a  b", and a text of blanks becomes empty.
  std::size_t b = 0, e = all.size();
  while (b < e && IsSpace(all[b])) ++b;
  while (e > b && IsSpace(all[e - 1])) --e;
  return all.substr(b, e - b);
}

bool Node::SetText(std::string_view text) const {
  if (!node_ || node_.type() != pugi::node_element) return false;
  while (pugi::xml_node c = node_.first_child()) node_.remove_child(c);
  if (text.empty()) return true;
  pugi::xml_node t = node_.append_child(pugi::node_pcdata);
  return t && t.set_value(std::string(text).c_str());
}

std::vector<std::pair<std::string, std::string>> Node::Attributes() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (pugi::xml_attribute a = node_.first_attribute(); a; a = a.next_attribute())
    out.emplace_back(a.name(), a.value());
  return out;
}

std::optional<std::string> Node::Attribute(std::string_view name) const {
  // Comparing with the view directly needs no terminating null. An attribute with an empty value
  // gives an empty string, distinct from nullopt.
  for (pugi::xml_attribute a = node_.first_attribute(); a; a = a.next_attribute())
    if (name == a.name()) return std::string(a.value());
  return std::nullopt;
}

bool Node::SetAttribute(std::string_view name, std::string_view value) const {
  if (!node_ || node_.type() != pugi::node_element || name.empty()) return false;
  // A view need not end in a null, which the pugixml calls below rely on, hence the copies.
  const std::string n(name), v(value);
  pugi::xml_attribute a = node_.attribute(n.c_str());
  if (!a) a = node_.append_attribute(n.c_str());
  return a && a.set_value(v.c_str());
}

Node Node::AppendChild(const Node& child) const {
  if (!node_ || !child.node_ || doc_ != child.doc_) return Node();
  if (node_.type() != pugi::node_element && node_.type() != pugi::node_document) return Node();
  // Moving a node below itself would close a loop in the tree: if a contains b, b.AppendChild(a)
  // is refused.
  if (IsAncestorOrSelf(child.node_, node_)) return Node();
  // The move relinks the same node, so handles to it and its descendants stay valid.
  pugi::xml_node moved = node_.append_move(child.node_);
  if (!moved) return Node();
  return Node(doc_, moved);
}

bool Node::RemoveChild(const Node& child) const {
  // A node already detached has the holder as its parent, so removing it a second time answers
  // false.
  if (!node_ || !child.node_ || doc_ != child.doc_ || child.node_.parent() != node_) return false;
  pugi::xml_node holder = doc_->Holder();
  // Moved rather than deleted, so the subtree survives for handles still pointing into it, until
  // it is appended again or the document goes.
  return holder && static_cast<bool>(holder.append_move(child.node_));
}

Node Node::CreateElement(std::string_view name) const {
  // An empty Node has no document, and Document::CreateElement would dereference the null pointer.
  if (!doc_) return Node();
  return OwnerDocument().CreateElement(name);
}

Document Node::OwnerDocument() const { return Document(doc_); }

std::string Node::OuterXml() const {
  StringWriter w;
  if (node_) node_.print(w, "", kSaveFlags, pugi::encoding_utf8);
  return w.out;
}

Document::Document() : data_(std::make_shared<DocumentData>()) {}

namespace {
ParseProblem ProblemOf(pugi::xml_parse_status status) {
  switch (status) {
    case pugi::status_ok: return ParseProblem::None;
    case pugi::status_unrecognized_tag: return ParseProblem::Tag;
    case pugi::status_bad_pi: return ParseProblem::Declaration;
    case pugi::status_bad_comment: return ParseProblem::Comment;
    case pugi::status_bad_cdata: return ParseProblem::Cdata;
    case pugi::status_bad_doctype: return ParseProblem::Doctype;
    case pugi::status_bad_pcdata: return ParseProblem::Text;
    case pugi::status_bad_start_element: return ParseProblem::StartTag;
    case pugi::status_bad_attribute: return ParseProblem::Attribute;
    case pugi::status_bad_end_element: return ParseProblem::EndTag;
    case pugi::status_end_element_mismatch: return ParseProblem::EndTagMismatch;
    case pugi::status_no_document_element: return ParseProblem::NoDocumentElement;
    default: return ParseProblem::Other;
  }
}
}  // namespace

Document Document::FromString(std::string_view text, ParseResult* result) {
  Document d;
  // load_buffer works on its own copy, so text need not outlive the call. The encoding is detected
  // from the bytes.
  pugi::xml_parse_result pr = d.data_->doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_auto);
  ParseResult r;
  r.ok = static_cast<bool>(pr);
  if (!r.ok) {
    r.error = pr.description();
    r.offset = static_cast<std::size_t>(pr.offset);
    r.problem = ProblemOf(pr.status);
    // pugixml keeps what it parsed before the error; the reset drops that partial tree.
    d.data_->doc.reset();
  } else {
    // The text is held, and saved, as UTF-8 whatever the file was: the declaration must say so.
    for (pugi::xml_node n = d.data_->doc.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_declaration) continue;
      // A declared "UTF-16" becomes "UTF-8". A declaration without an encoding is left alone,
      // since XML then assumes UTF-8.
      if (pugi::xml_attribute enc = n.attribute("encoding")) enc.set_value("UTF-8");
    }
  }
  if (result) *result = r;
  return d;
}

Document Document::FromFile(const std::filesystem::path& path, ParseResult* result) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    if (result) *result = ParseResult{false, "cannot open the file", 0, ParseProblem::Other};
    return Document();
  }
  // A read error (a folder in the file's place, a failing disk) comes out of the stream buffer
  // as an exception, whatever the stream's exception mask says.
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    // Turns the exception into stream state, so the check below reports it.
    in.setstate(std::ios::badbit);
  }
  if (in.bad()) {
    if (result) *result = ParseResult{false, "cannot read the file", 0, ParseProblem::Other};
    return Document();
  }
  return FromString(text, result);
}

Node Document::Root() const { return Node(data_, data_->doc); }

Node Document::DocumentElement() const {
  // The holder is a top-level element as well; without the test, a document with no content but
  // detached nodes would answer it.
  for (pugi::xml_node c = data_->doc.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && !data_->IsHolder(c)) return Node(data_, c);
  return Node();
}

Node Document::CreateElement(std::string_view name) const {
  if (name.empty()) return Node();
  pugi::xml_node holder = data_->Holder();
  if (!holder) return Node();
  // Born in the holder, the element counts as detached until AppendChild moves it.
  pugi::xml_node e = holder.append_child(pugi::node_element);
  if (!e) return Node();
  if (!e.set_name(std::string(name).c_str())) {
    // Keeps a nameless element from staying behind in the holder.
    holder.remove_child(e);
    return Node();
  }
  return Node(data_, e);
}

std::string Document::SaveToString() const {
  StringWriter w;
  // Printing the document node as a whole would include the holder, so its children are printed
  // singly.
  for (pugi::xml_node c = data_->doc.first_child(); c; c = c.next_sibling()) {
    if (data_->IsHolder(c)) continue;
    c.print(w, "", kSaveFlags, pugi::encoding_utf8);
  }
  return w.out;
}

}  // namespace pelmor::xml
