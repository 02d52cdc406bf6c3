// A plain, slow search to compare the fast one against: every line and the
// keyword lower-cased whole with ICU, then std::string::find.
#pragma once

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "index/file_record.h"

namespace tarnel::search::testing {

// Lower-cases the keyword and each line by way of UTF-16, searches them as UTF-8 bytes, and builds
// the expected pane text from the original lines. Conversions and case mapping call ICU twice,
// first for the length and then to fill a string of that size. Lines stay views into the caller's
// content, which must outlive them.
inline std::u16string to_utf16(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  // The sizing call leaves a buffer overflow error in status, and ICU functions return at once
  // when handed a failure, so without this reset nothing would be written.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                       &status);
  return out;
}

inline std::string to_utf8(const std::u16string& utf16) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, utf16.data(), static_cast<int32_t>(utf16.size()), &status);
  std::string out(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, nullptr, utf16.data(), static_cast<int32_t>(utf16.size()), &status);
  return out;
}

// Upper- or lower-cases a whole UTF-8 string in the root locale.
inline std::string icu_case(std::string_view utf8, bool upper) {
  const std::u16string in = to_utf16(utf8);
  const auto map = upper ? u_strToUpper : u_strToLower;
  UErrorCode status = U_ZERO_ERROR;
  // The length is asked for again because case mapping can change it: upper-casing "ß" gives "SS",
  // two units from one.
  const int32_t length = map(nullptr, 0, in.data(), static_cast<int32_t>(in.size()), "", &status);
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  map(out.data(), length, in.data(), static_cast<int32_t>(in.size()), "", &status);
  return to_utf8(out);
}

inline std::string icu_lower(std::string_view utf8) { return icu_case(utf8, false); }
inline std::string icu_upper(std::string_view utf8) { return icu_case(utf8, true); }

// Gives at least one line, even for empty content, and a final newline adds an empty last one:
// "a\nb\n" gives "a", "b" and "". A '\r' stays in its line.
inline std::vector<std::string_view> split_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  for (std::size_t begin = 0;;) {
    const std::size_t end = content.find('\n', begin);
    if (end == std::string_view::npos) {
      lines.push_back(content.substr(begin));
      return lines;
    }
    lines.push_back(content.substr(begin, end - begin));
    begin = end + 1;
  }
}

// The index of the first line whose lower case holds the keyword's.
inline std::optional<std::size_t> reference_first_line(std::string_view content, std::string_view keyword) {
  const std::string lowered_keyword = icu_lower(keyword);
  const std::vector<std::string_view> lines = split_lines(content);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (icu_lower(lines[i]).find(lowered_keyword) != std::string::npos) return i;
  }
  return std::nullopt;
}

// The line cut to its first `limit` code points.
inline std::string_view first_code_points(std::string_view line, std::size_t limit) {
  std::size_t i = 0;
  // Steps over whole UTF-8 sequences, so the cut never splits a character: "éa" with limit 1 keeps
  // two bytes.
  for (std::size_t n = 0; n < limit && i < line.size(); ++n) U8_FWD_1(line.data(), i, line.size());
  return line.substr(0, i);
}

inline std::string reference_pane(const std::vector<index::FileRecord>& records, std::string_view keyword) {
  std::string pane;
  std::unordered_set<std::string> reported;
  for (const index::FileRecord& record : records) {
    const std::optional<std::size_t> line = reference_first_line(record.content, keyword);
    // The path is recorded only after a match, so a record without one doesn't hide a later record
    // of the same path.
    if (!line || !reported.insert(record.path).second) continue;
    pane += "文件: " + record.path + "\n";
    // The cut affects only what is shown; a keyword beyond 520 code points still counts.
    pane += "匹配行: " + std::string(first_code_points(split_lines(record.content)[*line], 520)) + "\n\n";
  }
  return reported.empty() ? "未找到匹配的内容。\n" : pane;
}

}  // namespace tarnel::search::testing
