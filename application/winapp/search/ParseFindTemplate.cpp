/*
 * Text becomes a template list by running a lexer and parser whose actions feed a
 * FindTemplateBuilder. LoadFindTemplates collects and sorts the paths, LoadTemplateFile reads each
 * file and ends it with a NUL, and ParseFindTemplate does the parse. The builder is reachable
 * through a shared current-builder setting only while the parser runs, and the list is built after
 * that. ANTLR and standard exceptions thrown during the parse or the build become a false result.
 */
#include "application/winapp/search/ParseFindTemplate.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "application/winapp/search/FindTemplateBuilder.h"
#include "application/winapp/search/FindTemplateLexer.hpp"
#include "application/winapp/search/FindTemplateParser.hpp"
#include "platform/com/comptr.h"

namespace search {
namespace {

// The lexer's input: the bytes up to the first NUL, then the end of the text.
class TextInput : public antlr::InputBuffer {
 public:
  explicit TextInput(const char* text) : at_(reinterpret_cast<const unsigned char*>(text)) {}
  // Reading through unsigned char keeps bytes from 0x80 up positive; as a signed char, 0xFF would
  // become -1 and look like EOF. The pointer stays on the NUL, so further calls keep answering
  // EOF.
  int getChar() override {
    if (*at_ == 0) return EOF;
    return *at_++;
  }

 private:
  const unsigned char* at_;
};

// Makes the builder reachable for the actions while it lives, and unreachable afterwards on
// every path.
class BuilderScope {
 public:
  explicit BuilderScope(FindTemplateBuilder* builder) { SetCurrentFindTemplateBuilder(builder); }
  ~BuilderScope() { SetCurrentFindTemplateBuilder(nullptr); }
  BuilderScope(const BuilderScope&) = delete;
  BuilderScope& operator=(const BuilderScope&) = delete;
};

}  // namespace

bool ParseFindTemplate(const char* text, std::uint16_t variation, IFindTemplateList** out) {
  try {
    FindTemplateBuilder builder(variation);
    {
      // Declared before the lexer and parser, so it is destroyed after them. The inner block ends
      // its life before BuildResult runs.
      BuilderScope scope(&builder);
      TextInput input(text);
      FindTemplateLexer lexer(input);
      lexer.setFilename("<arguments>");
      FindTemplateParser parser(lexer);
      parser.setFilename("<arguments>");
      parser.templateFile();
    }
    IFindTemplateList* list = nullptr;
    if (!builder.BuildResult(&list)) return false;
    *out = list;
    return true;
  } catch (const antlr::ANTLRException&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

bool LoadTemplateFile(const std::string& path, std::uint16_t variation, IFindTemplateList** out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return false;
  // ParseFindTemplate stops at a NUL, so without this one it would read past the vector. An empty
  // file becomes a single NUL, which is an empty text.
  bytes.push_back('\0');
  return ParseFindTemplate(bytes.data(), variation, out);
}

bool LoadFindTemplates(const std::string& folder, std::uint16_t variation, IFindTemplateList** out) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // The error_code overloads end the loop on a failure instead of throwing, so an unreadable
  // folder simply yields no files.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    if (p.extension() == ".find_template" && it->is_regular_file(ec)) files.push_back(p);
  }
  // Directory order is unspecified; sorting makes the order in which lists are joined repeatable.
  std::sort(files.begin(), files.end());
  ComPtr<IFindTemplateList> all;
  for (const auto& f : files) {
    ComPtr<IFindTemplateList> list;
    if (!LoadTemplateFile(f.string(), variation, &list)) continue;
    // The first list that parses becomes the accumulator, and later ones are appended to it.
    if (!all)
      all = std::move(list);
    else
      all->AppendList(list.Get());
  }
  if (!all) return false;
  *out = all.Detach();
  return true;
}

}  // namespace search
