// The "\\?\" spelling of a Windows path, by string alone.
#include "base/extended_path.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/ascii_case.h"

namespace tarnel::base {
namespace {

constexpr std::string_view kPrefix = R"(\\?\)";
constexpr std::string_view kUncPrefix = R"(\\?\UNC\)";

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_drive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// An absolute path split into its root ("C:" or "\\server\share", both
// with "\") and the rest.
struct Rooted {
  std::string root;
  std::string_view rest;
};

// The first part of `path` up to a separator, taken off it.
std::string_view take_part(std::string_view& path) {
  const auto end = std::ranges::find_if(path, is_separator);
  const std::string_view part(path.begin(), end);
  path.remove_prefix(part.size());
  if (!path.empty()) path.remove_prefix(1);
  return part;
}

// Whether `path` names its own root: a drive with "\" after it, or two
// separators before a share.
bool is_absolute(std::string_view path) {
  return (has_drive(path) && path.size() >= 3 && is_separator(path[2])) ||
         (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]));
}

Rooted split_root(std::string_view path) {
  if (has_drive(path)) return {std::string(path.substr(0, 2)), path.substr(3)};
  path.remove_prefix(2);
  std::string root = R"(\\)";
  root += take_part(path);
  root += '\\';
  root += take_part(path);
  return {std::move(root), path};
}

// The current directory as an ordinary absolute path.
std::string ordinary(std::string_view directory) {
  if (directory.starts_with(kUncPrefix)) return R"(\\)" + std::string(directory.substr(kUncPrefix.size()));
  if (directory.starts_with(kPrefix)) directory.remove_prefix(kPrefix.size());
  return std::string(directory);
}

}  // namespace

std::string extended_path(std::string_view path, std::string_view current_directory) {
  if (path.starts_with(kPrefix) || path.starts_with(R"(\\.\)")) return std::string(path);

  // Made absolute: the root, then the parts of the current directory where
  // the path is relative, then the path's own parts.
  std::string absolute;
  if (!is_absolute(path)) {
    const std::string current = ordinary(current_directory);
    // Without a current directory to start from, the system resolves it.
    if (!is_absolute(current)) return std::string(path);
    std::string rebuilt;
    if (has_drive(path) && !(has_drive(current) && ascii_lower(current[0]) == ascii_lower(path[0]))) {
      rebuilt.assign(path.substr(0, 2)).append("\\");  // another drive: from its root
    } else if (!has_drive(path) && !path.empty() && is_separator(path[0])) {
      rebuilt.assign(split_root(current).root).append("\\");  // from the current drive's root
    } else {
      rebuilt.assign(current).append("\\");
    }
    rebuilt.append(has_drive(path) ? path.substr(2) : path);
    absolute = std::move(rebuilt);
    path = absolute;
  }

  const Rooted rooted = split_root(path);
  std::vector<std::string_view> parts;
  std::string_view rest = rooted.rest;
  while (!rest.empty()) {
    const std::string_view part = take_part(rest);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }

  std::string out;
  if (has_drive(rooted.root)) {
    out.assign(kPrefix).append(rooted.root);
    if (parts.empty()) out += '\\';
  } else {
    out.assign(kUncPrefix).append(std::string_view(rooted.root).substr(2));
  }
  for (const std::string_view part : parts) out.append("\\").append(part);
  return out;
}

}  // namespace tarnel::base
