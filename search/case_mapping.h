// Unicode lower-casing as the search applies it: ICU's full mapping in the
// root locale, both for whole strings and, for the fast matcher, per code
// point together with the reverse question "which characters lower to one
// containing this one?".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnel::search {

inline constexpr char32_t kCapitalSigma = U'\u03A3';
inline constexpr char32_t kSmallSigma = U'\u03C3';
inline constexpr char32_t kFinalSigma = U'\u03C2';

// The full lower case of `text` (UTF-8) taken as one string, so that the
// final form of sigma follows its neighbours. Ill-formed bytes become U+FFFD.
std::string to_lower(std::string_view text);

// `utf8` as UTF-16, ill-formed sequences as U+FFFD; empty if ICU fails.
std::u16string to_utf16(std::string_view utf8);

// The full lower case of one code point: one to three code points.
struct LowerCase {
  std::array<char32_t, 3> code_points{};
  std::uint8_t size = 0;

  std::u32string_view view() const { return {code_points.data(), size}; }
};

// Tables built once from ICU's data and shared by every search.
class CaseTables {
 public:
  static const CaseTables& instance();

  // `c` on its own. Capital sigma gives small sigma here; whether it becomes
  // the final form depends on its neighbours, which the caller knows.
  LowerCase lower(char32_t c) const {
    if (c < 0x80) return {{c >= U'A' && c <= U'Z' ? c + 0x20 : c}, 1};
    return lower_beyond_ascii(c);
  }

  // `c`, found at bytes [pos, next) of the UTF-8 text `data`, as the lower
  // case of the whole text has it: capital sigma takes its final form when a
  // cased letter comes before it and none after it, case-ignorable
  // characters skipped on either side (ICU's rule). A line break ends that
  // context, so within a line this is the line's own lower case.
  LowerCase lower_in_text(const std::uint8_t* data, std::size_t size, char32_t c, std::size_t pos,
                          std::size_t next) const {
    if (c == kCapitalSigma) return {{final_sigma(data, size, pos, next) ? kFinalSigma : kSmallSigma}, 1};
    return lower(c);
  }

  // Every code point other than `k` itself whose lower case contains `k` in
  // some context (capital sigma counts for both small sigmas).
  std::span<const char32_t> other_sources(char32_t k) const;

  // Whether the lower case of `c` differs from `c` in anything but its
  // letters: several code points, a different UTF-8 length, or a form that
  // depends on context. A match through such a character does not keep the
  // keyword's byte length.
  bool changes_shape(char32_t c) const;

  // The properties that decide the final sigma.
  static bool is_cased(char32_t c);
  static bool is_case_ignorable(char32_t c);
  static bool final_sigma(const std::uint8_t* data, std::size_t size, std::size_t pos, std::size_t next);

 private:
  CaseTables();
  LowerCase lower_beyond_ascii(char32_t c) const;

  static constexpr int kBlockBits = 7;
  static constexpr char32_t kExpansionFlag = 0x80000000u;

  // stage1_[c >> kBlockBits] picks a block of stage2_; an entry is 0 when the
  // code point lowers to itself, the lowered code point when it lowers to one,
  // or kExpansionFlag | index into expansions_.
  std::vector<std::uint16_t> stage1_;
  std::vector<char32_t> stage2_;
  std::vector<LowerCase> expansions_;
  std::unordered_map<char32_t, std::vector<char32_t>> other_sources_;
  std::vector<char32_t> shape_changers_;
};

}  // namespace tarnel::search
