// ICU's full lower-case mapping in the root locale, and the per-code-point
// tables the matcher derives from it once.
#include "search/case_mapping.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

#include "search/utf8_steps.h"

namespace tarnel::search {
namespace {

// Turns UTF-8 text into lower case in two ways that have to agree. Whole strings go through ICU in
// bounded parts: to UTF-16, lowered there, and back to UTF-8. Single code points are looked up in
// tables filled once, on first use, by lowering each changing code point as a one-character
// string. Such a string has no neighbours, so the tables give capital sigma its small form only,
// and a separate scan of the surrounding text decides on the final form.
constexpr char32_t kMaxCodePoint = 0x10FFFF;

// ICU counts string lengths in int32_t; longer text is lowered in parts cut
// at a line break, where the final sigma's context ends anyway, or failing
// that at a code point boundary.
constexpr std::size_t kMaxPart = INT32_MAX / 4;

std::size_t part_end(std::string_view text) {
  if (text.size() <= kMaxPart) return text.size();
  // Starting at kMaxPart - 1 keeps the newline inside the part, so the part never exceeds kMaxPart
  // bytes.
  const std::size_t newline = text.rfind('\n', kMaxPart - 1);
  if (newline != std::string_view::npos) return newline + 1;
  std::size_t end = kMaxPart;
  while (end > 0 && U8_IS_TRAIL(static_cast<std::uint8_t>(text[end]))) --end;
  // Reaching 0 means trail bytes all the way, which no well-formed text has. Cutting at kMaxPart
  // then keeps the result above 0, without which the loop in to_lower would not end.
  return end == 0 ? kMaxPart : end;
}

void append_lower(std::string_view text, std::string& out) {
  const std::u16string utf16 = to_utf16(text);
  if (utf16.empty()) return;
  const auto utf16_length = static_cast<int32_t>(utf16.size());

  // This call only measures: without a buffer ICU returns the length needed and sets an overflow
  // error. The status must be reset before the second call, because ICU functions do nothing when
  // handed a failure code.
  UErrorCode status = U_ZERO_ERROR;
  const int32_t lower_length = u_strToLower(nullptr, 0, utf16.data(), utf16_length, "", &status);
  std::u16string lower(static_cast<std::size_t>(lower_length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_length, utf16.data(), utf16_length, "", &status);
  if (U_FAILURE(status)) return;

  status = U_ZERO_ERROR;
  int32_t utf8_length = 0;
  u_strToUTF8(nullptr, 0, &utf8_length, lower.data(), lower_length, &status);
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(utf8_length));
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data() + at, utf8_length, nullptr, lower.data(), lower_length, &status);
  if (U_FAILURE(status)) out.resize(at);
}

// The lower case of `c` alone, as ICU gives it for a one-character string.
LowerCase lower_alone(char32_t c) {
  UChar in[2];
  int32_t in_length = 0;
  U16_APPEND_UNSAFE(in, in_length, static_cast<UChar32>(c));
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t out_length = u_strToLower(out, 8, in, in_length, "", &status);
  LowerCase result;
  if (U_FAILURE(status)) {
    result.code_points[0] = c;
    result.size = 1;
    return result;
  }
  for (int32_t i = 0; i < out_length && result.size < result.code_points.size();) {
    UChar32 lowered;
    U16_NEXT(out, i, out_length, lowered);
    result.code_points[result.size++] = static_cast<char32_t>(lowered);
  }
  return result;
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t end = part_end(text);
    append_lower(text.substr(0, end), out);
    text.remove_prefix(end);
  }
  return out;
}

const CaseTables& CaseTables::instance() {
  static const CaseTables tables;
  return tables;
}

CaseTables::CaseTables() {
  constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;
  stage1_.assign(((kMaxCodePoint + 1) >> kBlockBits), 0);
  stage2_.assign(kBlockSize, 0);  // block 0: every code point lowers to itself

  UErrorCode status = U_ZERO_ERROR;
  const USet* changing = u_getBinaryPropertySet(UCHAR_CHANGES_WHEN_LOWERCASED, &status);
  if (U_FAILURE(status)) return;

  const int32_t ranges = uset_getRangeCount(changing);
  for (int32_t r = 0; r < ranges; ++r) {
    UChar32 first = 0;
    UChar32 last = 0;
    status = U_ZERO_ERROR;
    uset_getItem(changing, r, &first, &last, nullptr, 0, &status);
    if (U_FAILURE(status)) continue;
    for (UChar32 code = first; code <= last; ++code) {
      const auto c = static_cast<char32_t>(code);
      const LowerCase lowered = lower_alone(c);
      if (lowered.size == 0) continue;

      std::uint16_t& block = stage1_[c >> kBlockBits];
      if (block == 0) {
        // The new block's index is the number of blocks so far. "A" (0x41) is the first to need
        // one: stage2_ holds 128 entries, so stage1_[0] becomes 1 and 0x61 goes to stage2_[128 +
        // 0x41].
        block = static_cast<std::uint16_t>(stage2_.size() >> kBlockBits);
        stage2_.resize(stage2_.size() + kBlockSize, 0);
      }
      // Taken only after the resize above, which may move the entries.
      char32_t& entry = stage2_[(std::size_t{block} << kBlockBits) | (c & (kBlockSize - 1))];
      if (lowered.size == 1) {
        entry = lowered.code_points[0];
      } else {
        entry = kExpansionFlag | static_cast<char32_t>(expansions_.size());
        expansions_.push_back(lowered);
      }

      for (const char32_t k : lowered.view()) {
        std::vector<char32_t>& sources = other_sources_[k];
        if (std::find(sources.begin(), sources.end(), c) == sources.end()) sources.push_back(c);
      }
      // U+212A (Kelvin sign, 3 bytes) lowers to "k" (1 byte), so it is listed; "A" to "a" keeps
      // one byte and is not.
      const bool same_length =
          lowered.size == 1 && U8_LENGTH(static_cast<UChar32>(lowered.code_points[0])) == U8_LENGTH(code);
      if (!same_length || c == kCapitalSigma) shape_changers_.push_back(c);
    }
  }
  // The loop saw capital sigma lowered alone, which records it under small sigma only.
  other_sources_[kFinalSigma].push_back(kCapitalSigma);
  // changes_shape searches by bisection and needs this order.
  std::sort(shape_changers_.begin(), shape_changers_.end());
}

LowerCase CaseTables::lower_beyond_ascii(char32_t c) const {
  LowerCase result;
  result.size = 1;
  result.code_points[0] = c;
  // A larger value would index past the end of stage1_.
  if (c > kMaxCodePoint) return result;
  const char32_t entry =
      stage2_[(std::size_t{stage1_[c >> kBlockBits]} << kBlockBits) | (c & ((char32_t{1} << kBlockBits) - 1))];
  if (entry == 0) return result;
  if ((entry & kExpansionFlag) != 0) return expansions_[entry & ~kExpansionFlag];
  result.code_points[0] = entry;
  return result;
}

// The span views a vector inside the tables, which do not change once built.
std::span<const char32_t> CaseTables::other_sources(char32_t k) const {
  const auto found = other_sources_.find(k);
  if (found == other_sources_.end()) return {};
  return found->second;
}

bool CaseTables::changes_shape(char32_t c) const {
  return std::binary_search(shape_changers_.begin(), shape_changers_.end(), c);
}

bool CaseTables::is_cased(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED) != 0; }

bool CaseTables::is_case_ignorable(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE) != 0;
}

// Looks back from `pos`, then ahead from `next`, to the nearest character that is not
// case-ignorable. In "ΟΣ.Α" the sigma has pos 2 and next 4: Ο before it is cased, the full stop is
// skipped, and Α is cased, so the result is false. Text running out before it gives false; running
// out after it gives true.
bool CaseTables::final_sigma(const std::uint8_t* data, std::size_t size, std::size_t pos, std::size_t next) {
  bool cased_before = false;
  for (std::size_t at = pos; at > 0;) {
    const utf8::Decoded d = utf8::decode_back(data, size, at);
    if (is_case_ignorable(d.c)) {
      at = d.next;
      continue;
    }
    cased_before = is_cased(d.c);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t at = next; at < size;) {
    const utf8::Decoded d = utf8::decode(data, size, at);
    if (is_case_ignorable(d.c)) {
      at = d.next;
      continue;
    }
    return !is_cased(d.c);
  }
  return true;
}

// The length is cast to int32_t, so the input must fit in one; to_lower keeps to that by passing
// parts.
std::u16string to_utf16(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                       &status);
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                       &status);
  return U_SUCCESS(status) ? out : std::u16string();
}

}  // namespace tarnel::search
