// A forward reader over an XML part held in memory, for the plain subset
// that word processors write: one root element, elements, attributes, text
// and the predefined and numeric character references, in UTF-8. It builds
// nothing and copies nothing. Anything outside that subset (a comment, a
// CDATA section, a processing instruction after the declaration, a DOCTYPE,
// another encoding, a NUL, a reference it does not know, a malformed tag)
// ends the scan as `unsupported`, so that a full parser can read the part
// instead and give the same text or its own error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::reader {

class XmlScanner {
 public:
  enum class Token { start, end, text, done, unsupported };

  struct Attribute {
    std::string_view name;
    // As written, which is as meant: values holding a reference or a
    // carriage return are outside the subset.
    std::string_view value;
  };

  explicit XmlScanner(std::string_view bytes);

  // The next token. An empty element gives `start` and then `end`; after
  // `done` or `unsupported` every call gives the same again.
  Token next();

  // After `start`: the element's qualified name and its attributes.
  std::string_view name() const { return name_; }
  const std::vector<Attribute>& attributes() const { return attributes_; }

  // After `text`: the character data as written (see `append_xml_text`).
  std::string_view text() const { return text_; }

  // After `start`: passes over the element's content and its end tag.
  // False when that content is outside the subset; the values of the
  // attributes passed over may hold references, being read by no one.
  bool skip_element();

 private:
  Token fail();
  bool skip_to_end();
  Token start_tag();
  Token end_tag();
  bool read_declaration();

  std::string_view bytes_;
  std::size_t at_ = 0;
  std::vector<std::string_view> open_;
  bool pending_end_ = false;
  bool root_seen_ = false;
  bool failed_ = false;
  // Within skip_element.
  bool skipping_ = false;
  std::string_view name_;
  std::vector<Attribute> attributes_;
  std::string_view text_;
};

// Appends character data as an XML parser delivers it: references resolved,
// each CR LF and lone CR a LF. False, with `out` partly appended, for a
// reference other than the five predefined ones and numeric references to a
// character (not NUL, not a surrogate, at most U+10FFFF).
bool append_xml_text(std::string_view raw, std::string& out);

}  // namespace tarnel::reader
