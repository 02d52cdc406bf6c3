// Resolving the references between a package's parts to part names.
#include "reader/office/part_name.h"

#include <vector>

namespace tarnel::reader {
namespace {

// Turns a reference written inside one package part into the name of the part it points at. The
// target is percent-decoded first, in a single pass, then split at slashes and resolved against a
// folder, which folder_of can cut from a part name. A "%" without two hex digits after it stays as
// it is, and "%2541" becomes "%41", not "A".
std::string percent_decoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i] == '\\' ? '/' : text[i];
    }
  }
  return decoded;
}

}  // namespace

std::optional<std::string> resolve_target(std::string_view folder, std::string_view target) {
  const std::string decoded = percent_decoded(target);
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  std::string_view rest = decoded;
  // These are views into `folder` and `decoded`, so both must stay alive and unchanged until the
  // join below.
  std::vector<std::string_view> segments;
  if (rest.starts_with('/')) {
    rest.remove_prefix(1);
  } else {
    for (std::string_view base = folder; !base.empty();) {
      const auto slash = base.find('/');
      if (slash != 0) segments.push_back(base.substr(0, slash));
      if (slash == std::string_view::npos) break;
      base.remove_prefix(slash + 1);
    }
  }
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      // A ".." at the root is dropped rather than refused: folder "word" with target "../../a.xml"
      // gives "a.xml".
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string part;
  for (const std::string_view segment : segments) {
    if (!part.empty()) part += '/';
    part += segment;
  }
  return part;
}

std::string_view folder_of(std::string_view part) {
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : part.substr(0, slash);
}

}  // namespace tarnel::reader
