// The scanner accepts only what it can read exactly as the full parser does:
// its name and space characters are that parser's own classes, and wherever
// the two could differ (a reference left unresolved, whitespace between
// comments, a second root, a declared Latin-1) it gives up instead.
#include "reader/xml_scanner.h"

#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "base/ascii_case.h"

namespace tarnel::reader {
namespace {

// One table for the classes, since every byte of every name is looked up.
enum : unsigned char { kSpace = 1, kNameStart = 2, kNameChar = 4, kSpecialInValue = 8, kQuote = 16 };

constexpr auto kClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (const unsigned char c : {' ', '\t', '\n', '\r'}) classes[c] |= kSpace;
  for (unsigned c = 0; c < 256; ++c) {
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    if (start) classes[c] |= kNameStart | kNameChar;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') classes[c] |= kNameChar;
  }
  for (const unsigned char c : {'&', '\r', '<'}) classes[c] |= kSpecialInValue;
  for (const unsigned char c : {'"', '\''}) classes[c] |= kQuote;
  return classes;
}();

bool is_space(unsigned char c) { return (kClasses[c] & kSpace) != 0; }

constexpr std::string_view kPreserveSpace = "xml:space=\"preserve\"";
bool is_name_start(unsigned char c) { return (kClasses[c] & kNameStart) != 0; }
bool is_name_char(unsigned char c) { return (kClasses[c] & kNameChar) != 0; }

// Reads the reference that `text` starts with ("&...;"), appending what it
// stands for. Returns its length, or 0 when it is not one the subset knows.
std::size_t append_reference(std::string_view text, std::string& out) {
  const auto semicolon = text.find(';');
  if (semicolon == std::string_view::npos) return 0;
  const std::string_view body = text.substr(1, semicolon - 1);
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [name, character] : kNamed) {
    if (body == name) {
      out += character;
      return semicolon + 1;
    }
  }
  if (!body.starts_with('#') || body.size() < 2) return 0;
  // The parser reads only a lower-case "x" as hexadecimal.
  const bool hex = body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return 0;
  std::uint32_t value = 0;
  for (const char c : digits) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      digit = static_cast<std::uint32_t>((c | ' ') - 'a' + 10);
    } else {
      return 0;
    }
    value = value * (hex ? 16 : 10) + digit;
    if (value > 0x10FFFF) return 0;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  char utf8[U8_MAX_LENGTH];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(utf8, length, value);
  out.append(utf8, length);
  return semicolon + 1;
}

}  // namespace

bool append_xml_text(std::string_view raw, std::string& out) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c != '&' && c != '\r') {
      ++i;
      continue;
    }
    out.append(raw, plain, i - plain);
    if (c == '\r') {
      out += '\n';
      i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
    } else {
      const std::size_t length = append_reference(raw.substr(i), out);
      if (length == 0) return false;
      i += length;
    }
    plain = i;
  }
  out.append(raw, plain);
  return true;
}

XmlScanner::XmlScanner(std::string_view bytes) : bytes_(bytes) {
  // Text past a NUL is text to this scanner and the end to the full parser.
  if (std::memchr(bytes_.data(), 0, bytes_.size()) != nullptr) failed_ = true;
  if (bytes_.starts_with("\xEF\xBB\xBF")) at_ = 3;
  if (bytes_.substr(at_).starts_with("<?") && !read_declaration()) failed_ = true;
}

// Only "<?xml ...?>" at the very start, in UTF-8 or with no encoding named.
bool XmlScanner::read_declaration() {
  const std::string_view rest = bytes_.substr(at_);
  if (!rest.starts_with("<?xml") || rest.size() < 6 || !is_space(static_cast<unsigned char>(rest[5]))) {
    return false;
  }
  const auto end = rest.find("?>");
  if (end == std::string_view::npos) return false;
  std::string_view declaration = rest.substr(0, end);
  if (const auto encoding = declaration.find("encoding"); encoding != std::string_view::npos) {
    std::string_view value = declaration.substr(encoding + 8);
    while (!value.empty() && is_space(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
    if (!value.starts_with('=')) return false;
    value.remove_prefix(1);
    while (!value.empty() && is_space(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
    if (value.empty() || (value.front() != '"' && value.front() != '\'')) return false;
    const auto close = value.find(value.front(), 1);
    if (close == std::string_view::npos || !base::equals_folded(value.substr(1, close - 1), "utf-8")) {
      return false;
    }
  }
  at_ += end + 2;
  return true;
}

XmlScanner::Token XmlScanner::fail() {
  failed_ = true;
  return Token::unsupported;
}

XmlScanner::Token XmlScanner::next() {
  if (failed_) return Token::unsupported;
  if (pending_end_) {
    pending_end_ = false;
    name_ = open_.back();
    open_.pop_back();
    return Token::end;
  }
  while (true) {
    if (open_.empty() && root_seen_) {
      while (at_ < bytes_.size() && is_space(static_cast<unsigned char>(bytes_[at_]))) ++at_;
      return at_ == bytes_.size() ? Token::done : fail();
    }
    if (at_ >= bytes_.size()) return fail();
    if (bytes_[at_] != '<') {
      const void* found = std::memchr(bytes_.data() + at_, '<', bytes_.size() - at_);
      if (found == nullptr) return fail();
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - bytes_.data());
      text_ = bytes_.substr(at_, end - at_);
      at_ = end;
      if (!open_.empty()) return Token::text;
      for (const char c : text_) {
        if (!is_space(static_cast<unsigned char>(c))) return fail();
      }
      continue;
    }
    if (at_ + 1 >= bytes_.size()) return fail();
    const auto c = static_cast<unsigned char>(bytes_[at_ + 1]);
    if (c == '/') return end_tag();
    if (is_name_start(c)) return start_tag();
    return fail();
  }
}

XmlScanner::Token XmlScanner::start_tag() {
  const char* const end = bytes_.data() + bytes_.size();
  const char* p = bytes_.data() + at_ + 1;
  const char* const name = p;
  while (p < end && is_name_char(static_cast<unsigned char>(*p))) ++p;
  name_ = std::string_view(name, static_cast<std::size_t>(p - name));
  attributes_.clear();
  while (true) {
    if (p == end) return fail();
    if (*p == '>') {
      ++p;
      break;
    }
    if (*p == '/') {
      if (p + 1 == end || p[1] != '>') return fail();
      p += 2;
      pending_end_ = true;
      break;
    }
    if (!is_space(static_cast<unsigned char>(*p))) return fail();
    do {
      ++p;
    } while (p < end && is_space(static_cast<unsigned char>(*p)));
    if (p == end) return fail();
    if (*p == '>' || *p == '/') continue;
    // Word processors put this on nearly every run of text; taken whole, it
    // costs one comparison and gives the very attribute read below would.
    if (static_cast<std::size_t>(end - p) >= kPreserveSpace.size() &&
        std::memcmp(p, kPreserveSpace.data(), kPreserveSpace.size()) == 0) {
      attributes_.push_back({std::string_view(p, 9), std::string_view(p + 11, 8)});
      p += kPreserveSpace.size();
      continue;
    }
    if (!is_name_start(static_cast<unsigned char>(*p))) return fail();
    const char* const attribute = p;
    while (p < end && is_name_char(static_cast<unsigned char>(*p))) ++p;
    const std::string_view attribute_name(attribute, static_cast<std::size_t>(p - attribute));
    while (p < end && is_space(static_cast<unsigned char>(*p))) ++p;
    if (p == end || *p != '=') return fail();
    ++p;
    while (p < end && is_space(static_cast<unsigned char>(*p))) ++p;
    if (p == end || (*p != '"' && *p != '\'')) return fail();
    const char quote = *p++;
    const char* const value = p;
    // One lookup per byte finds the closing quote or a byte the subset does
    // not take in a value. An element passed over has its values read by
    // no one, so a reference or a carriage return in one (which the parser
    // takes too) is let through there; OpenDocument's font declarations,
    // which every part begins with, quote their names with "&apos;".
    while (true) {
      while (p < end && (kClasses[static_cast<unsigned char>(*p)] & (kSpecialInValue | kQuote)) == 0) ++p;
      if (p == end) return fail();
      if ((kClasses[static_cast<unsigned char>(*p)] & kSpecialInValue) != 0) {
        if (!skipping_ || *p == '<') return fail();
        ++p;
        continue;
      }
      if (*p == quote) break;
      ++p;
    }
    attributes_.push_back({attribute_name, std::string_view(value, static_cast<std::size_t>(p - value))});
    ++p;
  }
  at_ = static_cast<std::size_t>(p - bytes_.data());
  root_seen_ = true;
  open_.push_back(name_);
  return Token::start;
}

XmlScanner::Token XmlScanner::end_tag() {
  if (open_.empty()) return fail();
  const std::string_view open = open_.back();
  const char* const end = bytes_.data() + bytes_.size();
  const char* p = bytes_.data() + at_ + 2;
  // The same name, and not the start of a longer one.
  if (static_cast<std::size_t>(end - p) <= open.size()) return fail();
  for (const char c : open) {
    if (*p++ != c) return fail();
  }
  if (is_name_char(static_cast<unsigned char>(*p))) return fail();
  while (p < end && is_space(static_cast<unsigned char>(*p))) ++p;
  if (p == end || *p != '>') return fail();
  at_ = static_cast<std::size_t>(p + 1 - bytes_.data());
  name_ = open;
  open_.pop_back();
  return Token::end;
}

bool XmlScanner::skip_element() {
  skipping_ = true;
  const bool skipped = skip_to_end();
  skipping_ = false;
  return skipped;
}

bool XmlScanner::skip_to_end() {
  for (std::size_t depth = 1; depth > 0;) {
    switch (next()) {
      case Token::start:
        ++depth;
        break;
      case Token::end:
        --depth;
        break;
      case Token::text:
        break;
      case Token::done:
      case Token::unsupported:
        return false;
    }
  }
  return true;
}

}  // namespace tarnel::reader
