/*
 * Merges a root description file and the files it includes into one text, then turns text into a
 * tree of nodes that cursors read. Loading fills a single shared source record, where segments and
 * a line index map merged offsets back to file and line; the index must be built before a line is
 * looked up. Parsing makes tokens, rewrites the token list in a fixed order of passes, nests it by
 * brackets and drops needless separators. Tokens and nodes carry offsets into the parsed text, so
 * for the merged text a node can be traced to its source line.
 */
#include "application/winapp/descparse/NetlistParser.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "application/winapp/descparse/DescMessages.h"
#include "application/winapp/descparse/SafeFormat.h"

namespace DescParse {

namespace {

// ---------------------------------------------------------------------------------------------
// The merged description text.

struct Segment {
  // A segment runs from its offset to the next segment's offset. Example: a 20-byte root whose
  // first 13 bytes are an include line for a 10-byte file gives {0, 0}, {13, 1}, {23, 0} and the
  // closing {30, -1}.
  int32_t offset;
  int fileIndex;
};

// Line numbers count from 0 within each file read. A record stores no end: the line ends one byte
// before the start of the next record, which is why a closing record is needed.
struct LineRecord {
  int32_t start;
  int fileIndex;
  int32_t line;
};

struct DescriptionSource {
  std::string text;  // without the final NUL (std::string keeps one)
  // Set by the first load attempt and left set by ClearSourceText, so GetSourceText can tell
  // "nothing loaded yet" (null) from "cleared" (an empty string).
  bool everLoaded = false;
  std::vector<std::string> fileNames;
  std::vector<Segment> segments;
  // Empty means not built yet; loading and clearing both empty it because its offsets belong to
  // one particular merged text.
  std::vector<LineRecord> lineIndex;
  std::string directory;
  // Root of the last successful read.
  std::string rememberedDirectory;
  std::string rememberedRoot;
};

DescriptionSource& Source() {
  static DescriptionSource source;
  return source;
}

// Include names stay inside the description folder: no absolute path, no "..".
bool IsSafeIncludeName(const std::string& name) {
  if (name.empty()) return false;
  std::string n = name;
  // Backslashes are folded first so that "..\x" is caught by the same component check as "../x".
  std::replace(n.begin(), n.end(), '\\', '/');
  if (n[0] == '/') return false;
  size_t pos = 0;
  // Compares whole path components, so "a/../b" and "a/.." are refused while "a..b" passes. The <=
  // lets the loop handle a name that ends in a slash, where the last component is empty.
  while (pos <= n.size()) {
    size_t slash = n.find('/', pos);
    if (slash == std::string::npos) slash = n.size();
    if (n.compare(pos, slash - pos, "..") == 0 && slash - pos == 2) return false;
    pos = slash + 1;
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* content) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  // Binary mode keeps every CR and LF byte, so offsets in the merged text match the bytes of the
  // file.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// Recognises an include line starting at `p`; gives the name.
bool MatchIncludeLine(const std::string& text, size_t p, size_t lineEnd, std::string* name) {
  while (p < lineEnd && IsBlankOrTab(text[p])) ++p;
  if (p >= lineEnd || text[p] != '#') return false;
  ++p;
  // The word must follow the '#' with no blank between; StripIncludeDirectives makes the same
  // demand on the tokens, and the two have to agree on what an include line is.
  if (text.compare(p, 7, "include") != 0 || p + 7 > lineEnd) return false;
  p += 7;
  while (p < lineEnd && IsBlankOrTab(text[p])) ++p;
  if (p >= lineEnd || text[p] != '"') return false;
  ++p;
  size_t q = p;
  while (q < lineEnd && text[q] != '"' && text[q] != '\r' && text[q] != '\n' && text[q] != '\0') ++q;
  // The closing quote must be on the same line. Whatever follows it on the line is ignored, and an
  // empty name matches here but is then refused by IsSafeIncludeName.
  if (q >= lineEnd || text[q] != '"') return false;
  name->assign(text, p, q - p);
  return true;
}

// Reads one file into the merged text at `offset`; gives the bytes added. `including` holds the
// files being read around it, from the root down: a file among them is not read again, so that an
// include cycle fails once, at the include line that closes it.
bool ReadSourceFile(const std::string& name, size_t offset, std::vector<std::filesystem::path>& including,
                    size_t* added) {
  DescriptionSource& src = Source();
  *added = 0;
  // The root is read with an empty list, so kMaxIncludeDepth counts the levels of includes below
  // the root.
  if (including.size() > static_cast<size_t>(kMaxIncludeDepth) || !IsSafeIncludeName(name)) return false;
  std::error_code ec;
  // The canonical path makes different spellings of one file, such as "a" and "./a", compare equal
  // in the cycle check. Only files still being read are compared, so two includes of the same file
  // side by side are both read.
  const std::filesystem::path file = std::filesystem::weakly_canonical(src.directory + "/" + name, ec);
  if (ec || std::find(including.begin(), including.end(), file) != including.end()) return false;
  std::string content;
  if (!ReadWholeFile(src.directory + "/" + name, &content)) return false;
  // Offsets are 32-bit.
  if (src.text.size() + content.size() > 0x7FFFFFF0u) return false;

  // The bytes go into the middle of the text when this is an include, which moves the rest of the
  // including file back; the caller corrects its own end by the count in `added`.
  src.text.insert(offset, content);
  const int index = static_cast<int>(src.fileNames.size());
  // One entry for each reading, so a file included twice has two indexes and its lines are counted
  // separately for each.
  src.fileNames.push_back(name);
  src.segments.push_back({static_cast<int32_t>(offset), index});

  bool ok = true;
  size_t fileEnd = offset + content.size();
  size_t p = offset;
  while (p < fileEnd) {
    // Find the end of this line.
    size_t q = p;
    bool sawNul = false;
    while (q < fileEnd && src.text[q] != '\n' && src.text[q] != '\r' && src.text[q] != '\0') ++q;
    size_t next = q;
    if (q < fileEnd) {
      if (src.text[q] == '\0') {
        // A NUL ends the search for include lines in this file, as TokenizeText also stops at the
        // first NUL it meets.
        sawNul = true;
      } else if (src.text[q] == '\r') {
        next = q + 1;
        if (next < fileEnd && src.text[next] == '\n') ++next;
      } else {
        next = q + 1;
      }
    }
    std::string includeName;
    if (MatchIncludeLine(src.text, p, q, &includeName)) {
      size_t childAdded = 0;
      // The current file is on the list only while its include is being read, so the list always
      // holds exactly the chain of open files.
      including.push_back(file);
      const bool read = ReadSourceFile(includeName, next, including, &childAdded);
      including.pop_back();
      if (read) {
        // The included text sits directly after the include line, which itself stays in the text.
        // Its own includes were handled by the inner call, so the scan steps over all of it and
        // resumes in the outer file.
        fileEnd += childAdded;
        next += childAdded;
        // Marks where the outer file goes on. Segments are appended in rising order of offset,
        // which FileIndexAt and BuildLineIndex rely on to stop early.
        src.segments.push_back({static_cast<int32_t>(next), index});
      } else {
        ok = false;
        QueueDescriptionMessage(kMessageIncludeFailed, static_cast<int32_t>(p), static_cast<int32_t>(fileEnd),
                                "An include file '%s' cannot be loaded correctly.", includeName.c_str());
      }
    }
    if (sawNul) break;
    if (next == p) break;
    p = next;
  }
  *added = fileEnd - offset;
  return ok;
}

// Replaces the merged text but leaves the remembered root alone; only LoadSourceText changes that.
bool LoadInto(const std::string& directory, const std::string& rootName) {
  DescriptionSource& src = Source();
  src.text.clear();
  src.fileNames.clear();
  src.segments.clear();
  src.lineIndex.clear();
  src.directory = directory;
  src.everLoaded = true;
  size_t added = 0;
  std::vector<std::filesystem::path> including;
  const bool ok = ReadSourceFile(rootName, 0, including, &added);
  // The closing segment gives offsets at or past the end of the text the file index -1.
  src.segments.push_back({static_cast<int32_t>(src.text.size()), -1});
  return ok;
}

}  // namespace

// The root is forgotten before reading and remembered only when it and its includes were all read,
// so a failed load cannot be repeated by ReloadSourceText after a clear.
bool LoadSourceText(const std::string& directory, const std::string& rootName) {
  DescriptionSource& src = Source();
  src.rememberedDirectory.clear();
  src.rememberedRoot.clear();
  const bool ok = LoadInto(directory, rootName);
  if (ok) {
    src.rememberedDirectory = directory;
    src.rememberedRoot = rootName;
  }
  return ok;
}

// The pointer refers to the shared text and becomes invalid at the next load or clear.
const char* GetSourceText() {
  DescriptionSource& src = Source();
  return src.everLoaded ? src.text.c_str() : nullptr;
}

size_t GetSourceTextLength() { return Source().text.size(); }

// Drops the text and its maps but keeps the remembered directory and root, so that
// ReloadSourceText can read them again.
void ClearSourceText() {
  DescriptionSource& src = Source();
  src.text.clear();
  src.fileNames.clear();
  src.segments.clear();
  src.lineIndex.clear();
}

// Tests the names, not the text, so an empty root file still counts as loaded.
bool IsSourceLoaded() { return !Source().fileNames.empty(); }

// Does nothing if a source is present; otherwise it reads the remembered root again from disk, so
// the text may differ from the one that was cleared.
bool ReloadSourceText() {
  DescriptionSource& src = Source();
  if (!src.fileNames.empty()) return true;
  if (src.rememberedRoot.empty()) return false;
  const std::string dir = src.rememberedDirectory;
  const std::string root = src.rememberedRoot;
  return LoadInto(dir, root);
}

const std::vector<std::string>& GetSourceFileNames() { return Source().fileNames; }

// Takes the last segment that starts at or before the offset. With an empty include two segments
// share one offset, and the later one, the outer file, wins.
int FileIndexAt(int32_t offset) {
  const DescriptionSource& src = Source();
  int index = -1;
  for (const Segment& s : src.segments) {
    if (s.offset <= offset)
      index = s.fileIndex;
    else
      break;
  }
  return index;
}

// Walks the text once and makes a record for each line. Does nothing when the index exists, so
// repeated calls are cheap until the next load or clear.
void BuildLineIndex() {
  DescriptionSource& src = Source();
  if (!src.lineIndex.empty()) return;
  std::vector<int32_t> counters(src.fileNames.size(), 0);
  const std::string& t = src.text;
  // The whole text but its closing NUL: a NUL byte inside a file does not end the index, so that
  // the lines of the files after it are found too.
  const size_t n = t.empty() ? 0 : t.size() - 1;
  size_t seg = 0;  // index of the next segment whose start ends a line
  auto fileAt = [&](size_t off) {
    while (seg < src.segments.size() && static_cast<size_t>(src.segments[seg].offset) <= off) ++seg;
    return seg == 0 ? -1 : src.segments[seg - 1].fileIndex;
  };
  size_t p = 0;
  while (p < n) {
    const int file = fileAt(p);
    // fileAt has moved past each segment starting at or before p, so this boundary lies beyond p.
    // It ends a line even without a line break, as when an included file lacks a final newline.
    const size_t nextSegment = seg < src.segments.size() ? static_cast<size_t>(src.segments[seg].offset) : n;
    int32_t line = 0;
    if (file >= 0 && static_cast<size_t>(file) < counters.size()) line = counters[file]++;
    src.lineIndex.push_back({static_cast<int32_t>(p), file, line});
    size_t q = p;
    while (q < n && q < nextSegment && t[q] != '\n' && t[q] != '\r') ++q;
    if (q < n && q < nextSegment) {
      // CR LF counts as one line end only inside one segment; a CR closing one file and an LF
      // opening the next belong to different lines.
      if (t[q] == '\r' && q + 1 < n && t[q + 1] == '\n' && q + 1 < nextSegment)
        q += 2;
      else
        q += 1;
    }
    if (q == p) q = p + 1;  // never stall
    p = q;
  }
  src.lineIndex.push_back({static_cast<int32_t>(p), -1, 0});
}

// Gives a zero-based line number and an inclusive range that contains the line break. Fails until
// BuildLineIndex has run.
bool FindSourceLine(int32_t offset, SourceLine* line) {
  const DescriptionSource& src = Source();
  // A single record is just the closing one, meaning there are no lines to find.
  if (src.lineIndex.size() < 2 || offset < 0) return false;
  // The record with the largest start not above the offset, the closing record excluded.
  auto it = std::upper_bound(src.lineIndex.begin(), src.lineIndex.end() - 1, offset,
                             [](int32_t off, const LineRecord& r) { return off < r.start; });
  if (it == src.lineIndex.begin()) return false;
  --it;
  const LineRecord& rec = *it;
  if (rec.fileIndex < 0 || static_cast<size_t>(rec.fileIndex) >= src.fileNames.size()) return false;
  line->fileName = src.fileNames[rec.fileIndex];
  line->lineNumber = rec.line;
  line->lineStart = rec.start;
  line->lineEnd = (it + 1)->start - 1;
  return true;
}

// Takes the inclusive range that FindSourceLine gives and removes the line break at its end. A
// start outside the text or a reversed range gives an empty string.
std::string GetSourceLineText(int32_t lineStart, int32_t lineEnd) {
  const std::string& t = Source().text;
  if (lineStart < 0 || static_cast<size_t>(lineStart) >= t.size() || lineEnd < lineStart) return {};
  size_t end = std::min(static_cast<size_t>(lineEnd) + 1, t.size());
  while (end > static_cast<size_t>(lineStart) && (t[end - 1] == '\r' || t[end - 1] == '\n')) --end;
  std::string s = t.substr(lineStart, end - lineStart);
  s.resize(std::min(s.size(), s.find('\0')));  // the line as text: up to a NUL byte in it
  CutText(&s, kMaxSourceLineText);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Tokeniser

namespace {

// Digits count, even in first place, so "12" and "0x1F" each become one Identifier token, which
// NetlistCursor::ReadNumber converts later.
bool IsIdentChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Number of continuation bytes a UTF-8 lead byte announces (0 for other bytes).
int Utf8Continuations(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return 1;
  if (c >= 0xE0 && c <= 0xEF) return 2;
  if (c >= 0xF0 && c <= 0xF4) return 3;
  return 0;
}

}  // namespace

// Splits NUL-terminated text into tokens with half-open spans [start, end). An error queues a
// message and scanning goes on, so one call can report several; false means at least one was
// queued. A null text gives no tokens and counts as success.
bool TokenizeText(const char* text, SourceTokenList& tokens) {
  tokens.clear();
  if (!text) return true;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  bool ok = true;
  int32_t i = 0;
  auto push = [&](SourceTokenKind kind, int32_t start, int32_t end, uint8_t byte = 0, std::string txt = {}) {
    SourceToken t;
    t.kind = kind;
    t.start = start;
    t.end = end;
    t.byte = byte;
    t.text = std::move(txt);
    tokens.push_back(std::move(t));
  };
  while (s[i] != 0) {
    const unsigned char c = s[i];
    if (IsIdentChar(c)) {
      int32_t j = i;
      while (IsIdentChar(s[j])) ++j;
      push(SourceTokenKind::Identifier, i, j, 0, std::string(text + i, j - i));
      i = j;
    } else if (c == ' ' || c == '\t') {
      int32_t j = i;
      while (s[j] == ' ' || s[j] == '\t') ++j;
      push(SourceTokenKind::Blank, i, j);
      i = j;
    } else if (c == '\n') {
      push(SourceTokenKind::Newline, i, i + 1, '\n');
      ++i;
    } else if (c == '\r') {
      // A CR gives no token, so CR LF yields a single Newline, made by the LF.
      ++i;
    } else if (c == '"') {
      const int32_t open = i;
      std::string bytes;
      int32_t j = i + 1;
      bool done = false;
      // Only a closing quote produces a token; on an error the bytes gathered so far are dropped
      // and scanning resumes at the position set in `i`.
      while (!done) {
        const unsigned char b = s[j];
        if (b == '"') {
          push(SourceTokenKind::String, open, j + 1, 0, std::move(bytes));
          i = j + 1;
          done = true;
        } else if (b == 0 || b == '\r' || b == '\n') {
          QueueDescriptionMessage(1, open, j);
          ok = false;
          i = b == 0 ? j : j + 1;  // the CR or LF that ended it gives no token; a NUL ends the text
          done = true;
        } else if (b == '\\') {
          const unsigned char e = s[j + 1];
          if (e == '\r' || e == '\n') {
            QueueDescriptionMessage(3, open, j);
            ok = false;
            // Resumes at the CR or LF itself, so an LF still gives its Newline token and the next
            // line is recognised as a line start.
            i = j + 1;
            done = true;
          } else if (e == 0) {
            QueueDescriptionMessage(1, open, j + 1);
            ok = false;
            i = j + 1;
            done = true;
          } else if (e == 'x') {
            const int h1 = HexValue(s[j + 2]);
            // The second digit is read only when the first is valid; a NUL is not a hex digit, so
            // the read never passes the end of the text. Example: \x41 gives 4 * 16 + 1 = 65.
            const int h2 = h1 >= 0 ? HexValue(s[j + 3]) : -1;
            if (h1 < 0 || h2 < 0) {
              QueueDescriptionMessage(5, open, j + 2);
              ok = false;
              i = j + 1;  // goes on at the 'x'
              done = true;
            } else {
              bytes.push_back(static_cast<char>(h1 * 16 + h2));
              j += 4;
            }
          } else {
            char v;
            switch (e) {
              // Just one digit is taken, so "\012" gives a NUL byte followed by the characters 1
              // and 2. String bytes may therefore contain NULs.
              case '0': v = '\0'; break;
              case 'a': v = '\a'; break;
              case 'b': v = '\b'; break;
              case 'f': v = '\f'; break;
              case 'n': v = '\n'; break;
              case 'r': v = '\r'; break;
              case 't': v = '\t'; break;
              case 'v': v = '\v'; break;
              default: v = static_cast<char>(e); break;
            }
            bytes.push_back(v);
            j += 2;
          }
        } else {
          // A UTF-8 sequence is copied whole; its continuation bytes are never examined.
          int more = Utf8Continuations(b);
          bytes.push_back(static_cast<char>(b));
          ++j;
          while (more-- > 0 && s[j] >= 0x80 && s[j] <= 0xBF) bytes.push_back(static_cast<char>(s[j++]));
        }
      }
    } else if (c == '\'') {
      const unsigned char b = s[i + 1];
      // Exactly one byte between the quotes and no escapes: 'a' is accepted, while '\n' written
      // with a backslash is reported. The NUL test comes first so that s[i + 2] is not read past
      // the end.
      if (b != 0 && b != '\r' && b != '\n' && s[i + 2] == '\'') {
        push(SourceTokenKind::Char, i, i + 3, b);
        i += 3;
      } else {
        QueueDescriptionMessage(2, i, i + 1);
        ok = false;
        // Steps over the quote alone when a NUL or line break follows, so the main loop still sees
        // the end of the text or the line.
        i += (b == 0 || b == '\r' || b == '\n') ? 1 : 2;
      }
    } else {
      push(SourceTokenKind::Punct, i, i + 1, c);
      ++i;
    }
  }
  return ok;
}

namespace {
bool IsPunct(const SourceToken& t, uint8_t b) { return t.kind == SourceTokenKind::Punct && t.byte == b; }
}  // namespace

bool StripComments(SourceTokenList& tokens) {
  SourceTokenList out;
  out.reserve(tokens.size());
  const size_t n = tokens.size();
  size_t i = 0;
  while (i < n) {
    if (IsPunct(tokens[i], '/') && i + 1 < n && IsPunct(tokens[i + 1], '*')) {
      size_t j = i + 2;
      while (j + 1 < n && !(IsPunct(tokens[j], '*') && IsPunct(tokens[j + 1], '/'))) ++j;
      // An unclosed comment swallows the remaining tokens without a message.
      i = (j + 1 < n) ? j + 2 : n;
    } else if (IsPunct(tokens[i], '/') && i + 1 < n && IsPunct(tokens[i + 1], '/')) {
      size_t j = i + 2;
      while (j < n && tokens[j].kind != SourceTokenKind::Newline) ++j;
      i = (j < n) ? j + 1 : n;
    } else {
      out.push_back(std::move(tokens[i]));
      ++i;
    }
  }
  tokens = std::move(out);
  return true;
}

// The included text is already merged in behind the include line, so only the directive's own
// tokens, up to and including the file name, are removed. Needs the Newline tokens to recognise a
// line start.
bool StripIncludeDirectives(SourceTokenList& tokens) {
  SourceTokenList out;
  out.reserve(tokens.size());
  const size_t n = tokens.size();
  bool lineStart = true;
  size_t i = 0;
  while (i < n) {
    if (lineStart) {
      // Blanks before the '#' are allowed, as the text half allows them.
      size_t j = i;
      while (j < n && tokens[j].kind == SourceTokenKind::Blank) ++j;
      if (j + 1 < n && IsPunct(tokens[j], '#') && tokens[j + 1].kind == SourceTokenKind::Identifier &&
          tokens[j + 1].text == "include") {
        size_t k = j + 2;
        while (k < n && tokens[k].kind == SourceTokenKind::Blank) ++k;
        if (k < n && tokens[k].kind == SourceTokenKind::String) {
          i = k + 1;
          lineStart = false;
          continue;
        }
      }
    }
    lineStart = tokens[i].kind == SourceTokenKind::Newline;
    out.push_back(std::move(tokens[i]));
    ++i;
  }
  tokens = std::move(out);
  return true;
}

// Collects "#define NAME value" lines and replaces "$NAME" with the value. One forward pass does
// both, so a definition works only for uses after it, and an unknown "$NAME" is left as it is.
bool ExpandDefines(SourceTokenList& tokens) {
  std::vector<std::pair<std::string, SourceTokenList>> defines;
  auto find = [&](const std::string& name) -> const SourceTokenList* {
    for (const auto& d : defines)
      if (d.first == name) return &d.second;
    return nullptr;
  };
  SourceTokenList out;
  out.reserve(tokens.size());
  const size_t n = tokens.size();
  bool lineStart = true;
  size_t i = 0;
  while (i < n) {
    if (lineStart && IsPunct(tokens[i], '#') && i + 1 < n && tokens[i + 1].kind == SourceTokenKind::Identifier &&
        tokens[i + 1].text == "define" && i + 2 < n && tokens[i + 2].kind == SourceTokenKind::Blank) {
      size_t j = i + 2;
      while (j < n && tokens[j].kind == SourceTokenKind::Blank) ++j;
      if (j < n && tokens[j].kind == SourceTokenKind::Identifier) {
        const SourceToken& name = tokens[j];
        size_t k = j + 1;
        while (k < n && tokens[k].kind != SourceTokenKind::Newline) ++k;
        // The first definition wins; a repeated one is reported and dropped, but the function
        // still returns true.
        if (find(name.text)) {
          QueueDescriptionMessage(4, name.start, name.end);
        } else {
          // The value is every token between the name and the Newline, the blank after the name
          // included. It may be empty, in which case "$NAME" disappears.
          defines.emplace_back(name.text, SourceTokenList(tokens.begin() + j + 1, tokens.begin() + k));
        }
        i = k;  // the Newline stays
        lineStart = false;
        continue;
      }
    }
    if (IsPunct(tokens[i], '$') && i + 1 < n && tokens[i + 1].kind == SourceTokenKind::Identifier) {
      if (const SourceTokenList* value = find(tokens[i + 1].text)) {
        // Copied tokens keep their spans, so later messages point at the definition rather than
        // the use. They are not scanned again: a "$OTHER" inside a value stays unexpanded.
        out.insert(out.end(), value->begin(), value->end());
        i += 2;
        lineStart = false;
        continue;
      }
    }
    lineStart = tokens[i].kind == SourceTokenKind::Newline;
    out.push_back(std::move(tokens[i]));
    ++i;
  }
  tokens = std::move(out);
  return true;
}

// Must run after the passes for comments, includes and defines, which use Newline tokens to find
// line ends.
bool NewlinesToBlanks(SourceTokenList& tokens) {
  for (SourceToken& t : tokens)
    if (t.kind == SourceTokenKind::Newline) t.kind = SourceTokenKind::Blank;
  return true;
}

// Keeps a blank only beside punctuation, which at this stage includes brackets: "a b" loses its
// blank, "a , b" keeps both. DropSeparators makes the final choice once brackets have become
// blocks.
bool DropBlanks(SourceTokenList& tokens) {
  SourceTokenList out;
  out.reserve(tokens.size());
  const size_t n = tokens.size();
  for (size_t i = 0; i < n; ++i) {
    if (tokens[i].kind == SourceTokenKind::Blank) {
      const bool lastPunct = !out.empty() && out.back().kind == SourceTokenKind::Punct;
      const bool nextPunct = i + 1 < n && tokens[i + 1].kind == SourceTokenKind::Punct;
      if (!lastPunct && !nextPunct) continue;
    }
    out.push_back(std::move(tokens[i]));
  }
  while (!out.empty() && out.back().kind == SourceTokenKind::Blank) out.pop_back();
  tokens = std::move(out);
  return true;
}

namespace {
uint8_t ClosingFor(uint8_t open) { return open == '(' ? ')' : open == '[' ? ']' : '}'; }
void TrimTrailingSeparators(Netlist& list) {
  while (!list.empty() && list.back().kind == NetlistNodeKind::Separator) list.pop_back();
}
}  // namespace

// Nests the flat token list by brackets, using an explicit stack of open blocks. On failure it
// returns at once, and the netlist holds only the top-level nodes finished so far.
bool BuildNetlist(const SourceTokenList& tokens, Netlist& netlist) {
  netlist.clear();
  // Open blocks, innermost last; each is a node under construction.
  std::vector<NetlistNode> open;
  // Looked up afresh for each node, since pushing or popping an open block changes the target list
  // and may move the blocks in memory.
  auto current = [&]() -> Netlist& { return open.empty() ? netlist : open.back().children; };
  const size_t n = tokens.size();
  size_t i = 0;
  bool skipLeadingBlanks = false;
  for (; i < n; ++i) {
    const SourceToken& t = tokens[i];
    if (skipLeadingBlanks && t.kind == SourceTokenKind::Blank) continue;
    skipLeadingBlanks = false;
    NetlistNode node;
    node.start = t.start;
    node.end = t.end;
    switch (t.kind) {
      case SourceTokenKind::Identifier:
        node.kind = NetlistNodeKind::Identifier;
        node.text = t.text;
        current().push_back(std::move(node));
        break;
      case SourceTokenKind::String:
        node.kind = NetlistNodeKind::String;
        node.text = t.text;
        current().push_back(std::move(node));
        break;
      case SourceTokenKind::Char:
        node.kind = NetlistNodeKind::Char;
        node.byte = t.byte;
        current().push_back(std::move(node));
        break;
      case SourceTokenKind::Blank:
      case SourceTokenKind::Newline:
        node.kind = NetlistNodeKind::Separator;
        current().push_back(std::move(node));
        break;
      case SourceTokenKind::Punct:
        if (t.byte == '(' || t.byte == '[' || t.byte == '{') {
          if (static_cast<int>(open.size()) >= kMaxBlockDepth) {
            QueueDescriptionMessage(0, t.start, t.end, "Blocks are nested too deeply.");
            return false;
          }
          node.kind = NetlistNodeKind::Block;
          node.byte = t.byte;
          // The span starts at the first token after the bracket; it is set when the block
          // closes. Keep the bracket's own span meanwhile for message 7.
          open.push_back(std::move(node));
          skipLeadingBlanks = true;
        } else if (t.byte == ')' || t.byte == ']' || t.byte == '}') {
          // Catches both a closing bracket with nothing open and a mismatched pair such as "(]".
          if (open.empty() || ClosingFor(open.back().byte) != t.byte) {
            QueueDescriptionMessage(6, t.start, t.end);
            return false;
          }
          NetlistNode block = std::move(open.back());
          open.pop_back();
          TrimTrailingSeparators(block.children);
          // Span: from the first token after the opening bracket to the end of the closing one.
          block.start = block.children.empty() ? t.start : block.children.front().start;
          block.end = t.end;
          current().push_back(std::move(block));
        } else {
          node.kind = NetlistNodeKind::Punct;
          node.byte = t.byte;
          current().push_back(std::move(node));
        }
        break;
    }
  }
  if (!open.empty()) {
    // Reports the innermost unclosed block; its span is still that of the opening bracket.
    const NetlistNode& b = open.back();
    QueueDescriptionMessage(7, b.start, b.end);
    return false;
  }
  return true;
}

namespace {
// Keeps a separator only between two Punct nodes, so "+ -" stays distinct from "+-". Of several in
// a row only the last has a Punct after it, so at most one survives.
void DropSeparatorsIn(Netlist& list) {
  Netlist out;
  out.reserve(list.size());
  const size_t n = list.size();
  for (size_t i = 0; i < n; ++i) {
    if (list[i].kind == NetlistNodeKind::Separator) {
      const bool lastPunct = !out.empty() && out.back().kind == NetlistNodeKind::Punct;
      const bool nextPunct = i + 1 < n && list[i + 1].kind == NetlistNodeKind::Punct;
      if (!(lastPunct && nextPunct)) continue;
    } else if (list[i].kind == NetlistNodeKind::Block) {
      DropSeparatorsIn(list[i].children);  // nesting is bounded by kMaxBlockDepth
    }
    out.push_back(std::move(list[i]));
  }
  TrimTrailingSeparators(out);
  list = std::move(out);
}
}  // namespace

bool DropSeparators(Netlist& netlist) {
  DropSeparatorsIn(netlist);
  return true;
}

// The order of passes matters: comments go before directives are looked for, and line ends turn
// into blanks only after the passes that need them.
bool ParseTextToNetlist(const char* text, Netlist& netlist) {
  SourceTokenList tokens;
  bool ok = TokenizeText(text, tokens);
  // Each pass is called before `ok` is tested, so a failure does not skip the later passes and
  // their messages are queued too.
  ok = StripComments(tokens) && ok;
  ok = StripIncludeDirectives(tokens) && ok;
  ok = ExpandDefines(tokens) && ok;
  ok = NewlinesToBlanks(tokens) && ok;
  ok = DropBlanks(tokens) && ok;
  ok = BuildNetlist(tokens, netlist) && ok;
  ok = DropSeparators(netlist) && ok;
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Cursor

bool NetlistCursor::SkipSeparators() {
  const NetlistNode* n = Current();
  if (!n || n->kind != NetlistNodeKind::Separator) return false;
  while ((n = Current()) && n->kind == NetlistNodeKind::Separator) ++pos_;
  return true;
}

bool NetlistCursor::ReadIdentifier(std::string* text) {
  const NetlistNode* n = Current();
  if (!n || n->kind != NetlistNodeKind::Identifier) return false;
  if (text) *text = n->text;
  ++pos_;
  return true;
}

bool NetlistCursor::ReadPunct(uint8_t* byte) {
  if (!PeekPunct(byte)) return false;
  ++pos_;
  return true;
}

bool NetlistCursor::PeekPunct(uint8_t* byte) const {
  const NetlistNode* n = Current();
  if (!n || n->kind != NetlistNodeKind::Punct) return false;
  if (byte) *byte = n->byte;
  return true;
}

bool NetlistCursor::ReadString(std::string* bytes) {
  const NetlistNode* n = Current();
  if (!n || n->kind != NetlistNodeKind::String) return false;
  if (bytes) *bytes = n->text;
  ++pos_;
  return true;
}

// Moves this cursor past the whole block while `inner` gets its contents, so the caller can read
// both independently.
bool NetlistCursor::EnterBlock(uint8_t* bracket, NetlistCursor* inner) {
  const NetlistNode* n = Current();
  if (!n || n->kind != NetlistNodeKind::Block) return false;
  if (bracket) *bracket = n->byte;
  if (inner) *inner = NetlistCursor(n->children);
  ++pos_;
  return true;
}

// Reads an optional '-' and a decimal or 0x number; on failure the position goes back to before
// the sign. "010" is decimal 10.
bool NetlistCursor::ReadNumber(int32_t* value) {
  const size_t saved = pos_;
  bool negative = false;
  const NetlistNode* n = Current();
  if (n && n->kind == NetlistNodeKind::Punct && n->byte == '-') {
    negative = true;
    ++pos_;
    n = Current();
  }
  if (!n || n->kind != NetlistNodeKind::Identifier) {
    pos_ = saved;
    return false;
  }
  const std::string& t = n->text;
  uint32_t v = 0;
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    if (t.size() == 2) {
      pos_ = saved;
      return false;
    }
    for (size_t i = 2; i < t.size(); ++i) {
      const int h = HexValue(static_cast<unsigned char>(t[i]));
      if (h < 0) {
        pos_ = saved;
        return false;
      }
      v = (v << 4) | static_cast<uint32_t>(h);
    }
  } else {
    for (char c : t) {
      if (c < '0' || c > '9') {
        pos_ = saved;
        return false;
      }
      v = v * 10 + static_cast<uint32_t>(c - '0');
    }
  }
  // Arithmetic is unsigned and wraps at 32 bits: 0xFFFFFFFF reads as -1, and "-0x10" becomes 0 -
  // 16, that is -16.
  if (negative) v = 0u - v;
  if (value) *value = static_cast<int32_t>(v);
  ++pos_;
  return true;
}

// Cuts the next item out of the list and moves past it. A delimiter ends the item and is consumed
// but not included; a '{' block also ends it but is included. With ',' as delimiter, "a = {x} b,
// c" gives "a = {x}", then "b", then "c".
bool NetlistCursor::ReadItem(NetlistCursor* item, uint8_t* ending, std::string_view delimiters) {
  SkipSeparators();
  const size_t first = pos_;
  size_t last = pos_;  // past the last node that belongs to the item
  // Holds the byte of the last Punct or Block met, even if the list ran out before a delimiter; 0
  // means neither was met.
  uint8_t end = 0;
  while (const NetlistNode* n = Current()) {
    if (n->kind == NetlistNodeKind::Punct) {
      end = n->byte;
      ++pos_;
      if (delimiters.find(static_cast<char>(n->byte)) != std::string_view::npos) break;
      last = pos_;
    } else if (n->kind == NetlistNodeKind::Block) {
      end = n->byte;
      ++pos_;
      last = pos_;
      if (n->byte == '{') break;
    } else if (n->kind == NetlistNodeKind::Separator) {
      // Does not move `last`, so separators at the end stay outside the item.
      ++pos_;
    } else {
      ++pos_;
      last = pos_;
    }
  }
  if (item) *item = NetlistCursor(*list_, first, last);
  if (ending) *ending = end;
  // False means an empty item, which happens both at the end of the list and for a delimiter with
  // nothing before it; `ending` is 0 in the first case and the delimiter in the second.
  return last > first;
}

// Gives readable text, not source that can be parsed again: quotes are left out and neighbouring
// identifiers run together, because DropSeparators removed the blank between them.
std::string RenderNodeText(const NetlistNode& node) {
  switch (node.kind) {
    case NetlistNodeKind::Block: {
      std::string s(1, static_cast<char>(node.byte));
      NetlistCursor c(node.children);
      // Recurses through RenderNetlistText, which calls back here for each child, so nested blocks
      // come out with their brackets.
      s += RenderNetlistText(c, NetlistCursor(node.children, node.children.size(), node.children.size()));
      s += static_cast<char>(ClosingFor(node.byte));
      return s;
    }
    case NetlistNodeKind::Identifier:
      return node.text;
    case NetlistNodeKind::Punct:
    case NetlistNodeKind::Char:
      return std::string(1, static_cast<char>(node.byte));
    case NetlistNodeKind::String:
      // Going through c_str() cuts the string at its first NUL byte.
      return std::string(node.text.c_str());
    case NetlistNodeKind::Separator:
      return " ";
  }
  return {};
}

std::string RenderNetlistText(const NetlistCursor& from, const NetlistCursor& to) {
  std::string s;
  const Netlist* list = from.List();
  if (!list) return s;
  // Only the position of `to` is used, and it is limited to the list `from` belongs to. An end at
  // or before the start gives an empty string.
  const size_t end = std::min(to.Position(), list->size());
  for (size_t i = from.Position(); i < end; ++i) s += RenderNodeText((*list)[i]);
  return s;
}

}  // namespace DescParse
