// Ending tests shared by the walk and the reader.
#include "reader/file_kind.h"

namespace tarnel::reader {
namespace {

bool ends_with(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  const std::string_view tail = name.substr(name.size() - ending.size());
#ifdef _WIN32
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
#else
  return tail == ending;
#endif
}

}  // namespace

FileKind file_kind(std::string_view name) {
  if (ends_with(name, ".txt")) return FileKind::text;
  if (ends_with(name, ".docx")) return FileKind::word;
  return FileKind::other;
}

}  // namespace tarnel::reader
