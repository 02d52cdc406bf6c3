// Generated text made of the characters where lower-casing is awkward, and
// keywords drawn from it, for comparing the search with the plain one.
#pragma once

#include <unicode/utf8.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "reference_search.h"

namespace tarnel::search::testing {

class AwkwardText {
 public:
  explicit AwkwardText(unsigned seed) : random_(seed) {}

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  std::string piece() {
    static const std::vector<std::string> kPieces = {
        "a", "b", "k", "s", "i", "o", "I", "K", "S", "A", "O", " ", " ", "'", "\u2019", ".",  // ASCII, apostrophes
        "İ", "ı", "ẞ", "ß", "\u212A", "\u212B", "å", "Å", "\u2126", "ω", "Ω",                // lower to other lengths
        "Σ", "Σ", "σ", "ς", "ΐ", "Ϊ",                                                        // Greek, sigma
        "\u0301", "\u0307", "\u00AD", "\u0345",                                              // case-ignorable
        "\U00010400", "\U00010428", "\u13A0", "\uAB70",                                      // astral, Cherokee
        "\u023A", "\u2C65", "\u2C6F", "\u0250", "ǅ", "ǆ", "Ǆ", "ſ",                          // odd Latin
        "明", "月", "量", "\u3000", "Ａ", "ａ", "7", "\t", "\r"};
    return kPieces[pick(kPieces.size())];
  }

  // Mostly short lines; one in ten is longer than the 520 characters shown.
  std::string line() {
    std::string out;
    const std::size_t pieces = pick(10) == 0 ? 515 + pick(90) : pick(40);
    for (std::size_t i = 0; i < pieces; ++i) out += piece();
    return out;
  }

  std::string text() {
    std::string out;
    const std::size_t lines = 1 + pick(6);
    for (std::size_t i = 0; i < lines; ++i) {
      if (i > 0) out += '\n';
      out += line();
    }
    if (pick(4) == 0) out += '\n';
    return out;
  }

  // Mostly a run of one of the text's lines in some case, sometimes anything.
  std::string keyword(std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    const std::string_view line = lines[pick(lines.size())];
    switch (pick(5)) {
      case 0: {
        std::string out;
        for (std::size_t n = 1 + pick(3); n > 0; --n) out += piece();
        return out;
      }
      case 1: return slice(icu_lower(line));  // may begin or end inside a lowered İ
      default: {
        const std::string run = slice(line);
        switch (pick(4)) {
          case 0: return icu_upper(run);
          case 1: return icu_lower(run);
          case 2: {
            std::u32string changed = code_points(run);
            changed.replace(pick(changed.size()), 1, code_points(piece()));
            return utf8(changed);
          }
          default: return run;
        }
      }
    }
  }

 private:
  static std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
      UChar32 c;
      U8_NEXT_OR_FFFD(s.data(), i, s.size(), c);
      out.push_back(static_cast<char32_t>(c));
    }
    return out;
  }

  static std::string utf8(std::u32string_view cps) {
    std::string out;
    for (const char32_t c : cps) {
      char buffer[4];
      std::size_t n = 0;
      U8_APPEND_UNSAFE(buffer, n, static_cast<UChar32>(c));
      out.append(buffer, n);
    }
    return out;
  }

  // 1 to 6 code points; in a long line often across the 520th.
  std::string slice(std::string_view line) {
    const std::u32string cps = code_points(line);
    if (cps.empty()) return "a";
    const std::size_t length = 1 + pick(6);
    std::size_t start = pick(cps.size());
    if (cps.size() > 530 && pick(2) == 0) start = 514 + pick(10);
    return utf8(std::u32string_view(cps).substr(start, length));
  }

  std::mt19937 random_;
};

}  // namespace tarnel::search::testing
