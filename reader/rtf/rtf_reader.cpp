// Reading RTF in one pass over its bytes: groups in braces carry the state
// (where text goes, the font and so the code page, how many fallback
// characters follow a \uN), control words change it or stand for
// characters, and a group that shows nothing is passed over by counting
// braces alone.
#include "reader/rtf/rtf_reader.h"

#include <array>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reader/office/symbol_font.h"
#include "reader/rtf/code_page_decoder.h"
#include "reader/rtf/rtf_control_words.h"
#include "reader/text_lines.h"

namespace tarnel::reader {
namespace {

// The parts of a document, in the order their text is given.
enum Part : std::uint8_t { kBody, kFootnotes, kHeaders, kComments, kEndnotes, kTextBoxes, kPartCount, kNoPart };

// Longer control words are not RTF; their letters are read and the word
// taken for an unknown one.
constexpr std::size_t kMaxWordLength = 32;
constexpr std::uint64_t kMaxParameter = 0x7FFFFFFF;

struct Group {
  Part part = kBody;
  // The part a \ud group restores within \upr.
  Part unicode_part = kNoPart;
  bool in_font_table = false;
  bool deleted = false;
  // A \* came before the group's destination: an unknown one is passed over.
  bool ignorable = false;
  // -1: the document's default font.
  int font = -1;
  int unicode_skip = 1;
  // The code page of the group's font, as it was when the fonts were last
  // changed in the generation given (0: never worked out).
  int code_page = 0;
  std::uint32_t code_page_generation = 0;
};

struct ControlWord {
  std::string_view name;
  bool has_parameter = false;
  int parameter = 0;
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool same_ascii_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

class RtfDocument {
 public:
  RtfDocument(std::string_view bytes, const RtfCaps& caps) : bytes_(bytes), caps_(caps) {
    for (std::size_t part = kFootnotes; part < kPartCount; ++part) parts_[part].keep_empty_lines(false);
    // Room for the text a document of this size usually has, so that the
    // text is not copied as it grows; pages not written to cost nothing.
    parts_[kBody].reserve(bytes.size() / 3);
  }

  std::expected<std::string, std::string> read() {
    while (at_ < bytes_.size() && !finished_) step();
    flush();
    std::size_t size = 0;
    std::size_t parts = 0;
    for (TextLines& part : parts_) {
      if (!part.has_lines()) continue;
      size += part.size() + 1;
      ++parts;
    }
    std::string text;
    if (parts == 1) {
      for (TextLines& part : parts_) {
        if (part.has_lines()) text = std::move(part.text());
      }
    } else {
      text.reserve(size);
      bool first = true;
      for (TextLines& part : parts_) {
        if (!part.has_lines()) continue;
        if (!first) text.push_back('\n');
        first = false;
        text.append(part.text());
      }
    }
    const std::uint64_t limit = std::max(caps_.min_text_bytes, caps_.text_per_file_byte * bytes_.size());
    if (text.size() > limit) return std::unexpected("文档文字过多: 超过上限 " + std::to_string(limit) + " 字节");
    return text;
  }

 private:
  void step() {
    const char c = bytes_[at_++];
    switch (c) {
      case '{':
        open_group();
        return;
      case '}':
        close_group();
        return;
      case '\\':
        control();
        return;
      case '\r':
      case '\n':
        return;
      default:
        if (groups_.empty()) return;
        text_run();
    }
  }

  // Plain text from the byte just read to the next one that means more,
  // taken whole where it simply goes on the text.
  void text_run() {
    const std::size_t start = at_ - 1;
    if (is_special(bytes_[start])) {
      text_byte(static_cast<unsigned char>(bytes_[start]));
      return;
    }
    std::size_t end = at_;
    while (end < bytes_.size() && !is_special(bytes_[end])) ++end;
    Group& group = groups_.back();
    if (skip_ > 0 || group.in_font_table || !shows_text(group)) {
      for (std::size_t i = start; i < end; ++i) text_byte(static_cast<unsigned char>(bytes_[i]));
    } else {
      group.ignorable = false;
      queue_bytes(group, bytes_.substr(start, end - start));
    }
    at_ = end;
  }

  // Bytes that end a run of plain text: markup, line breaks in the source
  // and control characters.
  static bool is_special(char c) {
    return c == '\\' || c == '{' || c == '}' || static_cast<unsigned char>(c) < 0x20;
  }

  void open_group() {
    skip_ = 0;
    if (groups_.size() >= caps_.max_depth) {
      pass_over_group();
      return;
    }
    Group group = groups_.empty() ? Group{} : groups_.back();
    group.ignorable = false;
    groups_.push_back(group);
  }

  void close_group() {
    skip_ = 0;
    if (groups_.empty()) return;
    if (groups_.back().in_font_table) commit_font();
    groups_.pop_back();
    if (groups_.empty()) finished_ = true;
  }

  // Reads past the rest of the current group, its opening brace already
  // read, to its closing brace.
  void pass_over_group() {
    std::size_t depth = 1;
    while (at_ < bytes_.size()) {
      const char c = bytes_[at_++];
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) break;
      } else if (c == '\\' && at_ < bytes_.size()) {
        if (!is_letter(bytes_[at_])) {
          ++at_;
          continue;
        }
        const ControlWord word = read_control_word();
        if (word.name == "bin" && word.has_parameter) skip_binary(word.parameter);
      }
    }
  }

  void skip_destination() {
    pass_over_group();
    skip_ = 0;
    groups_.pop_back();
    if (groups_.empty()) finished_ = true;
  }

  // Reads a control word's name and parameter, the backslash already read.
  ControlWord read_control_word() {
    ControlWord word;
    const std::size_t start = at_;
    while (at_ < bytes_.size() && is_letter(bytes_[at_])) ++at_;
    word.name = bytes_.substr(start, at_ - start);
    if (word.name.size() > kMaxWordLength) word.name = {};
    bool negative = false;
    if (at_ + 1 < bytes_.size() && bytes_[at_] == '-' && is_digit(bytes_[at_ + 1])) {
      negative = true;
      ++at_;
    }
    std::uint64_t value = 0;
    while (at_ < bytes_.size() && is_digit(bytes_[at_])) {
      word.has_parameter = true;
      value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(bytes_[at_] - '0'), kMaxParameter);
      ++at_;
    }
    word.parameter = negative ? -static_cast<int>(value) : static_cast<int>(value);
    if (at_ < bytes_.size() && bytes_[at_] == ' ') ++at_;
    return word;
  }

  void skip_binary(int count) {
    if (count > 0) at_ += std::min<std::size_t>(static_cast<std::size_t>(count), bytes_.size() - at_);
  }

  void control() {
    if (at_ >= bytes_.size()) return;
    const char c = bytes_[at_];
    if (!is_letter(c)) {
      ++at_;
      control_symbol(c);
      return;
    }
    const ControlWord word = read_control_word();
    if (groups_.empty()) return;
    Group& group = groups_.back();
    const RtfControlWord meaning = rtf_control_word(word.name);
    if (meaning.word == RtfWord::binary) {
      skip_binary(word.parameter);
      if (skip_ > 0) --skip_;
      return;
    }
    if (skip_ > 0) {
      --skip_;
      return;
    }
    const bool ignorable = group.ignorable;
    group.ignorable = false;
    if (ignorable && !is_destination(meaning.word)) {
      skip_destination();
      return;
    }
    act(meaning, word, group);
  }

  static bool is_destination(RtfWord word) {
    switch (word) {
      case RtfWord::skipped_destination:
      case RtfWord::container:
      case RtfWord::footnote:
      case RtfWord::header_or_footer:
      case RtfWord::annotation:
      case RtfWord::text_box:
      case RtfWord::ansi_alternative:
      case RtfWord::unicode_alternative:
      case RtfWord::font_table:
        return true;
      default:
        return false;
    }
  }

  void act(const RtfControlWord& meaning, const ControlWord& word, Group& group) {
    const bool root = groups_.size() == 1;
    switch (meaning.word) {
      case RtfWord::skipped_destination:
        if (!root) skip_destination();
        return;
      case RtfWord::footnote:
        if (!root) group.part = kFootnotes;
        return;
      case RtfWord::endnote_mark:
        if (group.part == kFootnotes) group.part = kEndnotes;
        return;
      case RtfWord::header_or_footer:
        if (!root) group.part = kHeaders;
        return;
      case RtfWord::annotation:
        if (!root) group.part = kComments;
        return;
      case RtfWord::text_box:
        if (!root) group.part = kTextBoxes;
        return;
      case RtfWord::ansi_alternative:
        if (root) return;
        group.unicode_part = group.part;
        group.part = kNoPart;
        return;
      case RtfWord::unicode_alternative:
        if (group.unicode_part != kNoPart) group.part = group.unicode_part;
        return;
      case RtfWord::font_table:
        if (root) return;
        group.in_font_table = true;
        group.part = kNoPart;
        return;
      case RtfWord::paragraph:
      case RtfWord::line:
        if (!group.deleted) line_event(group, /*row_end=*/false);
        return;
      case RtfWord::cell:
        line_event(group, false);
        return;
      case RtfWord::row:
        line_event(group, true);
        return;
      case RtfWord::tab:
        character(group, U'\t');
        return;
      case RtfWord::special_character:
        character(group, meaning.value);
        return;
      case RtfWord::unicode:
        unicode(group, word.parameter);
        return;
      case RtfWord::unicode_skip:
        if (word.has_parameter && word.parameter >= 0) group.unicode_skip = std::min(word.parameter, 16);
        return;
      case RtfWord::ansi_code_page:
        if (word.has_parameter && word.parameter > 0) code_page_ = word.parameter;
        ++fonts_generation_;
        return;
      case RtfWord::document_code_page:
        code_page_ = static_cast<int>(meaning.value);
        ++fonts_generation_;
        return;
      case RtfWord::default_font:
        default_font_ = word.parameter;
        ++fonts_generation_;
        return;
      case RtfWord::font:
        if (group.in_font_table) {
          commit_font();
          font_number_ = word.parameter;
          font_pending_ = true;
        } else {
          group.font = word.parameter;
          group.code_page_generation = 0;
        }
        return;
      case RtfWord::font_charset:
        if (group.in_font_table) font_charset_ = word.parameter;
        return;
      case RtfWord::font_code_page:
        if (group.in_font_table) font_code_page_ = word.parameter;
        return;
      case RtfWord::plain:
        group.font = -1;
        group.code_page_generation = 0;
        group.deleted = false;
        return;
      case RtfWord::deleted:
        group.deleted = !word.has_parameter || word.parameter != 0;
        return;
      case RtfWord::container:
      case RtfWord::binary:
      case RtfWord::other:
        return;
    }
  }

  void control_symbol(char c) {
    if (groups_.empty()) return;
    Group& group = groups_.back();
    if (c == '\'') {
      // Two hex digits; fewer are passed over.
      int byte = 0;
      for (int digit = 0; digit < 2; ++digit) {
        if (at_ >= bytes_.size() || hex_value(bytes_[at_]) < 0) return;
        byte = byte * 16 + hex_value(bytes_[at_++]);
      }
      text_byte(static_cast<unsigned char>(byte));
      return;
    }
    if (skip_ > 0) {
      --skip_;
      return;
    }
    switch (c) {
      case '*':
        group.ignorable = true;
        return;
      case '\\':
      case '{':
      case '}':
        text_byte(static_cast<unsigned char>(c));
        return;
      case '~':
        character(group, 0x00A0);
        return;
      case '_':
        character(group, U'-');
        return;
      case '\r':
      case '\n':
        if (!group.deleted) line_event(group, false);
        return;
      case '\t':
        character(group, U'\t');
        return;
      default:
        // Optional hyphens, index subentries, formula marks.
        return;
    }
  }

  bool shows_text(const Group& group) const { return group.part < kPartCount && !group.deleted; }

  void text_byte(unsigned char byte) {
    if (skip_ > 0) {
      --skip_;
      return;
    }
    Group& group = groups_.back();
    group.ignorable = false;
    if (group.in_font_table) {
      if (byte == ';') {
        commit_font();
      } else if (font_pending_ && font_name_.size() < kMaxWordLength) {
        font_name_.push_back(static_cast<char>(byte));
      }
      return;
    }
    if (!shows_text(group)) return;
    if (byte < 0x20) {
      if (byte == '\t') character(group, U'\t');
      return;
    }
    const char c = static_cast<char>(byte);
    queue_bytes(group, std::string_view(&c, 1));
  }

  // Adds bytes of text in the group's code page to those waiting to be
  // decoded.
  void queue_bytes(Group& group, std::string_view bytes) {
    if (group.code_page_generation != fonts_generation_) {
      group.code_page = code_page_of(group);
      group.code_page_generation = fonts_generation_;
    }
    if (!pending_.empty() && (pending_code_page_ != group.code_page || pending_part_ != group.part)) flush();
    pending_code_page_ = group.code_page;
    pending_part_ = group.part;
    pending_.append(bytes);
  }

  void flush() {
    if (pending_.empty()) return;
    TextLines& lines = parts_[pending_part_];
    bool ascii = pending_code_page_ != kSymbolCodePage && pending_code_page_ != kPictographCodePage;
    for (std::size_t i = 0; ascii && i < pending_.size(); ++i) ascii = static_cast<unsigned char>(pending_[i]) < 0x80;
    if (ascii) {
      lines.append(pending_);
    } else {
      decoded_.clear();
      decoder_.decode(pending_, pending_code_page_, decoded_);
      if (!decoded_.empty()) lines.append(decoded_);
    }
    pending_.clear();
  }

  void character(const Group& group, char32_t code_point) {
    if (!shows_text(group)) return;
    flush();
    parts_[group.part].append_code_point(code_point);
  }

  void unicode(Group& group, int parameter) {
    skip_ = group.unicode_skip;
    // A signed 16-bit value; anything else is no character.
    if (parameter < -0x8000 || parameter > 0xFFFF) {
      high_surrogate_ = 0;
      character(group, 0xFFFD);
      return;
    }
    auto unit = static_cast<char16_t>(parameter < 0 ? parameter + 0x10000 : parameter);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_surrogate_ = unit;
      return;
    }
    char32_t code_point = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      code_point = high_surrogate_ != 0 ? 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00) : 0xFFFD;
    }
    high_surrogate_ = 0;
    // Symbol-font characters written in the private use area, as Word does.
    if (code_point >= 0xF020 && code_point <= 0xF0FF) {
      const int code_page = code_page_of(group);
      if (code_page == kPictographCodePage) return;
      if (code_page == kSymbolCodePage) code_point = symbol_font_character(code_point);
      if (code_point == 0) return;
    }
    character(group, code_point);
  }

  void line_event(const Group& group, bool row_end) {
    if (group.part >= kPartCount) return;
    flush();
    if (row_end) {
      parts_[group.part].close_line();
    } else {
      parts_[group.part].end_line();
    }
  }

  int code_page_of(const Group& group) const {
    const auto found = fonts_.find(group.font < 0 ? default_font_ : group.font);
    return found == fonts_.end() || found->second == 0 ? code_page_ : found->second;
  }

  void commit_font() {
    if (!font_pending_) return;
    int code_page = font_code_page_ > 0 ? font_code_page_ : code_page_of_charset(font_charset_);
    if (font_charset_ == 2) {
      std::string_view name = font_name_;
      while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
      while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
      code_page = same_ascii_name(name, "Symbol") ? kSymbolCodePage : kPictographCodePage;
    }
    fonts_[font_number_] = code_page;
    ++fonts_generation_;
    font_pending_ = false;
    font_name_.clear();
    font_charset_ = 1;
    font_code_page_ = 0;
  }

  std::string_view bytes_;
  const RtfCaps& caps_;
  std::size_t at_ = 0;
  bool finished_ = false;
  std::vector<Group> groups_;
  std::array<TextLines, kPartCount> parts_;
  // Fallback characters still to pass over after a \uN.
  int skip_ = 0;
  char16_t high_surrogate_ = 0;

  int code_page_ = 1252;
  int default_font_ = -1;
  std::unordered_map<int, int> fonts_;
  // Changes whenever anything a group's code page depends on changes.
  std::uint32_t fonts_generation_ = 1;
  // The font being defined in the font table.
  bool font_pending_ = false;
  int font_number_ = 0;
  int font_charset_ = 1;
  int font_code_page_ = 0;
  std::string font_name_;

  // Bytes of text not yet decoded, all in one code page and for one part.
  std::string pending_;
  int pending_code_page_ = 0;
  Part pending_part_ = kBody;
  std::string decoded_;
  CodePageDecoder decoder_;
};

}  // namespace

std::expected<std::string, std::string> read_rtf_text(std::string_view bytes, const RtfCaps& caps) {
  if (!bytes.starts_with("{\\rtf")) return std::unexpected(std::string("不是 RTF 文档"));
  try {
    return RtfDocument(bytes, caps).read();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("内存不足"));
  }
}

}  // namespace tarnel::reader
