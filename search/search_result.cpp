// The pane's text of a search's result.
#include "search/search_result.h"

namespace tarnel::search {
namespace {

constexpr std::string_view kFilePrefix = "文件: ";
constexpr std::string_view kLinePrefix = "匹配行: ";
constexpr std::string_view kNoMatch = "未找到匹配的内容。\n";

}  // namespace

void append_hit_text(std::string& text, std::string_view path, std::string_view line) {
  text.append(kFilePrefix).append(path).push_back('\n');
  text.append(kLinePrefix).append(line).append("\n\n");
}

std::string pane_text(const SearchResult& result) {
  if (result.hits.empty()) return std::string(kNoMatch);
  // Sized first: a pane of a hundred thousand hits is tens of megabytes,
  // which growing would copy several times over.
  std::size_t bytes = 0;
  for (const SearchHit& hit : result.hits) {
    bytes += kFilePrefix.size() + hit.record->path.size() + 1 + kLinePrefix.size() + hit.line.size() + 2;
  }
  std::string text;
  text.reserve(bytes);
  for (const SearchHit& hit : result.hits) append_hit_text(text, hit.record->path, hit.line);
  return text;
}

}  // namespace tarnel::search
