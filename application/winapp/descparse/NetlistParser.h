// The description source reader. The text half reads the root description file and its
// includes into one merged text that remembers the file and line of every byte; the token half
// turns a NUL-terminated text into a Netlist (a node list whose bracketed parts are nested
// lists) that the section parsers walk with a NetlistCursor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace DescParse {

// ---------------------------------------------------------------------------------------------
// Text half

// Deepest include nesting; a deeper include fails with the include message.
inline constexpr int kMaxIncludeDepth = 32;
// Longest source line text handed out for a message excerpt.
inline constexpr size_t kMaxSourceLineText = 250;

struct SourceLine {
  std::string fileName;
  int32_t lineNumber = 0;  // from 0
  int32_t lineStart = 0;
  int32_t lineEnd = 0;     // offset of the last byte before the next line
};

// Reads the root file with its includes into the merged text (the source is emptied first).
bool LoadSourceText(const std::string& directory, const std::string& rootName);
// The NUL-terminated merged text; null before the first load.
const char* GetSourceText();
// Length of the merged text without its NUL.
size_t GetSourceTextLength();
void ClearSourceText();
// Reads the remembered root file again when the source is empty; true at once when loaded.
bool ReloadSourceText();
// True while the source holds files.
bool IsSourceLoaded();
// Builds the line index of the loaded text when it is empty.
void BuildLineIndex();
// The line that holds an offset (the line index must be built).
bool FindSourceLine(int32_t offset, SourceLine* line);
// The bytes of a line without trailing CR and LF, at most 250 bytes.
std::string GetSourceLineText(int32_t lineStart, int32_t lineEnd);
// File index of the byte at an offset (-1 past the end).
int FileIndexAt(int32_t offset);
const std::vector<std::string>& GetSourceFileNames();

// ---------------------------------------------------------------------------------------------
// Token half

enum class SourceTokenKind { Identifier = 1, Punct = 2, String = 3, Char = 4, Newline = 5, Blank = 6 };

struct SourceToken {
  SourceTokenKind kind = SourceTokenKind::Punct;
  uint8_t byte = 0;   // Punct, Char
  std::string text;   // Identifier: its characters; String: its decoded bytes
  int32_t start = 0;
  int32_t end = 0;
};
using SourceTokenList = std::vector<SourceToken>;

enum class NetlistNodeKind { Block = 1, Identifier = 2, Punct = 3, String = 4, Char = 5, Separator = 6 };

struct NetlistNode;
using Netlist = std::vector<NetlistNode>;

struct NetlistNode {
  NetlistNodeKind kind = NetlistNodeKind::Punct;
  int32_t start = 0;
  int32_t end = 0;
  uint8_t byte = 0;    // Punct, Char; the opening bracket of a Block
  std::string text;    // Identifier text; String bytes (the NUL after them is std::string's)
  Netlist children;    // Block
};

// Deepest bracket nesting the reader accepts.
inline constexpr int kMaxBlockDepth = 256;

bool TokenizeText(const char* text, SourceTokenList& tokens);
bool StripComments(SourceTokenList& tokens);
bool StripIncludeDirectives(SourceTokenList& tokens);
bool ExpandDefines(SourceTokenList& tokens);
bool NewlinesToBlanks(SourceTokenList& tokens);
bool DropBlanks(SourceTokenList& tokens);
bool BuildNetlist(const SourceTokenList& tokens, Netlist& netlist);
bool DropSeparators(Netlist& netlist);

// Runs the eight steps in order (each one even after a failure); true when all succeeded.
bool ParseTextToNetlist(const char* text, Netlist& netlist);

// ---------------------------------------------------------------------------------------------
// Cursor

class NetlistCursor {
 public:
  NetlistCursor() = default;
  explicit NetlistCursor(const Netlist& list) : list_(&list), pos_(0), end_(list.size()) {}
  NetlistCursor(const Netlist& list, size_t pos, size_t end) : list_(&list), pos_(pos), end_(end) {}

  const Netlist* List() const { return list_; }
  size_t Position() const { return pos_; }
  size_t EndPosition() const { return end_; }
  void SetPosition(size_t pos) { pos_ = pos; }
  // The current node; null at the end.
  const NetlistNode* Current() const { return (list_ && pos_ < end_) ? &(*list_)[pos_] : nullptr; }
  // The node n places after the current one; null past the end.
  const NetlistNode* Peek(size_t n) const {
    return (list_ && pos_ + n < end_) ? &(*list_)[pos_ + n] : nullptr;
  }
  void Advance() {
    if (pos_ < end_) ++pos_;
  }

  bool AtEnd() const { return !list_ || pos_ >= end_; }
  bool SkipSeparators();
  bool ReadIdentifier(std::string* text);
  bool ReadPunct(uint8_t* byte);
  bool PeekPunct(uint8_t* byte) const;
  bool ReadString(std::string* bytes);
  bool EnterBlock(uint8_t* bracket, NetlistCursor* inner);
  bool ReadNumber(int32_t* value);
  // Cuts one item off the front, ended by one of the delimiter bytes or after a '{' block.
  bool ReadItem(NetlistCursor* item, uint8_t* ending, std::string_view delimiters);

 private:
  const Netlist* list_ = nullptr;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// Text of the nodes from one cursor position to the other (same list).
std::string RenderNetlistText(const NetlistCursor& from, const NetlistCursor& to);
// Text of one node.
std::string RenderNodeText(const NetlistNode& node);

}  // namespace DescParse
