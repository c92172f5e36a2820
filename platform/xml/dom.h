// The DOM operations the settings node framework needs, over pugixml.
//
// A Document is a counted handle: every Node keeps its document alive, so nodes stay usable
// for as long as someone holds them. Nodes can exist detached (made but not yet appended, or
// removed again); they are kept in a hidden holder of the same document and are never saved.
//
// Texts are UTF-8. Text reads follow the usual DOM rule for documents loaded without
// whitespace preservation: the concatenated character data of the element's descendants,
// with leading and trailing white space removed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace pelmor::xml {

class Document;
struct DocumentData;

enum class NodeType { None, Document, Element, Text, Comment, Other };

// A handle to one node of a document (element, document, text, comment ...). Empty when
// default-constructed. Copies refer to the same node.
class Node {
 public:
  Node() = default;

  explicit operator bool() const { return static_cast<bool>(node_); }
  bool operator==(const Node& o) const { return node_ == o.node_; }

  NodeType Type() const;
  // Element name; empty for other node types.
  std::string Name() const;

  // Child nodes in document order (elements, text, comments ...).
  std::vector<Node> Children() const;
  // The parent node; empty for the document and for a detached node.
  Node Parent() const;
  // True while the node hangs in its document's tree (not detached).
  bool IsAttached() const;

  // Trimmed character data of the descendants (see the file comment).
  std::string Text() const;
  // Replaces the node's content by one text node (none for an empty text).
  bool SetText(std::string_view text) const;

  // Attributes in document order as (name, value) pairs.
  std::vector<std::pair<std::string, std::string>> Attributes() const;
  // The value of the first attribute with exactly this name.
  std::optional<std::string> Attribute(std::string_view name) const;
  // Sets the attribute, replacing one of the same name in its place, else appending it.
  bool SetAttribute(std::string_view name, std::string_view value) const;

  // Appends child as the last child of this node. A detached child is moved in; a child
  // elsewhere in the same document is moved here. Answers the appended node, empty on
  // failure (other document, child is an ancestor of this node, no memory).
  Node AppendChild(const Node& child) const;
  // Detaches a child of this node; it stays usable and can be appended again.
  // Nodes are handles: the changing operations are const and change the document.
  bool RemoveChild(const Node& child) const;

  // Makes a detached element in this node's document.
  Node CreateElement(std::string_view name) const;

  // The document this node belongs to.
  Document OwnerDocument() const;

  // The node serialised without formatting (for tests and diagnostics).
  std::string OuterXml() const;

  const pugi::xml_node& Raw() const { return node_; }

 private:
  friend class Document;
  Node(std::shared_ptr<DocumentData> doc, pugi::xml_node node) : doc_(std::move(doc)), node_(node) {}

  std::shared_ptr<DocumentData> doc_;
  // A handle: changing the node does not change the handle.
  mutable pugi::xml_node node_;
};

// What the parser found wrong in a text that is no well-formed document.
enum class ParseProblem {
  None,
  Tag,                    // markup of no kind the parser knows
  Declaration,            // the XML declaration or a processing instruction
  Comment,
  Cdata,
  Doctype,
  Text,                   // character data
  StartTag,
  Attribute,
  EndTag,
  EndTagMismatch,         // an end tag that does not close the open element
  NoDocumentElement,
  Other,                  // no file, a read error, memory
};

// Result of parsing a text into a document.
struct ParseResult {
  bool ok = false;
  std::string error;  // the parser's description when !ok
  std::size_t offset = 0;
  ParseProblem problem = ParseProblem::None;
};

class Document {
 public:
  // A new, empty document.
  Document();

  // A new document parsed from the text. On failure it is empty (never a partial tree) and
  // *result says why.
  static Document FromString(std::string_view text, ParseResult* result = nullptr);
  // A new document read from a file; empty when the file cannot be read or parsed.
  static Document FromFile(const std::filesystem::path& path, ParseResult* result = nullptr);

  // The document node (parent of the top-level nodes).
  Node Root() const;
  // The first top-level element, if any.
  Node DocumentElement() const;
  // Makes a detached element.
  Node CreateElement(std::string_view name) const;

  // The whole document as text, without added white space; detached nodes are left out.
  std::string SaveToString() const;

  bool SameAs(const Document& o) const { return data_ == o.data_; }

 private:
  friend class Node;
  explicit Document(std::shared_ptr<DocumentData> d) : data_(std::move(d)) {}
  std::shared_ptr<DocumentData> data_;
};

}  // namespace pelmor::xml
