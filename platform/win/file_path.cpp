// Path helpers over UTF-8 paths with '/' separators.
#include <sys/stat.h>

#include "platform/win/file.h"

namespace pelmor::win {

bool PathFileExists(const char* path) {
  struct stat st;
  // stat follows links, so a link whose target is gone counts as missing.
  return path && *path && ::stat(path, &st) == 0;
}

std::string PathRenameExtension(std::string_view path, std::string_view ext) {
  const auto slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const auto dot = path.rfind('.');
  std::string out(path);
  // A dot before nameStart belongs to a folder: "a.b/log" with ".uvd" gives "a.b/log.uvd", while
  // "a.b/log.txt" loses its ".txt" first.
  if (dot != std::string_view::npos && dot >= nameStart) out.resize(dot);
  out += ext;
  return out;
}

std::string PathRemoveFileSpec(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Drop repeated separators before the name, keep the root.
  while (slash > 0 && path[slash - 1] == '/') --slash;
  // Both "/f" and "//f" arrive here with slash at 0.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string PathAppend(std::string_view path, std::string_view name) {
  std::string out(path);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  // An empty path gets no '/', since that would turn a relative name into one under the root.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace pelmor::win
