// A part's XML as one stream of tokens, whichever reader produced it: the
// scanner straight over the bytes (the plain XML word processors write, and
// several times cheaper), or the parser's tree, which reads any XML. A walk
// written once over the tokens reads a part either way; `read_xml` tries the
// scanner first and gives the part to the parser only when the scanner
// cannot read it.
#pragma once

#include <pugixml.hpp>

#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "reader/office/office_markup.h"
#include "reader/xml_scanner.h"

namespace tarnel::reader {

using XmlToken = XmlScanner::Token;

// What follows an element's own text.
enum class AfterOwnText {
  // Its end: the element has been read.
  end,
  // Its child elements, as tokens up to its end.
  children,
  // Nothing this reader can follow: the part is the parser's.
  unsupported,
};

// The tokens of a part the scanner reads. Beyond the scanner, it resolves
// the references in an element's own text; what the scanner gives up on
// (see XmlScanner), and the look-ahead it cannot make, are `unsupported`.
class ScannedXml {
 public:
  explicit ScannedXml(std::string_view bytes) : scanner_(bytes) {}

  class Attributes {
   public:
    explicit Attributes(const std::vector<XmlScanner::Attribute>& list) : list_(list) {}
    // Gives each attribute's qualified name and value to `visit` until it
    // returns true.
    template <class Visit>
    void any(const Visit& visit) const {
      for (const XmlScanner::Attribute& attribute : list_) {
        if (visit(attribute.name, attribute.value)) return;
      }
    }

   private:
    const std::vector<XmlScanner::Attribute>& list_;
  };

  // Every element's `start` and `end`, and text between them (which a walk
  // may pass over); `done` after the root's end.
  XmlToken next() { return scanner_.next(); }

  // After `start`: the element's qualified name and its attributes.
  std::string_view name() const { return scanner_.name(); }
  Attributes attributes() const { return Attributes(scanner_.attributes()); }

  // After `start`: passes over the element's content and its end tag.
  bool skip_element() { return scanner_.skip_element(); }

  // After `start`: gives the element's own text to `add`. The scanner reads
  // it only when it is all the element holds, which is then read to its
  // end, whether or not children were to follow.
  template <class Add>
  AfterOwnText own_text(const Add& add, bool /*then_children*/) {
    XmlToken token = scanner_.next();
    if (token == XmlToken::text) {
      if (!text(add)) return AfterOwnText::unsupported;
      token = scanner_.next();
    }
    return token == XmlToken::end ? AfterOwnText::end : AfterOwnText::unsupported;
  }

  // After `text`: gives it to `add` as the parser would, references
  // resolved. False for a reference outside the scanner's subset.
  template <class Add>
  bool text(const Add& add) {
    const std::string_view raw = scanner_.text();
    if (std::memchr(raw.data(), '&', raw.size()) == nullptr && std::memchr(raw.data(), '\r', raw.size()) == nullptr) {
      add(raw);
      return true;
    }
    decoded_.clear();
    if (!append_xml_text(raw, decoded_)) return false;
    add(std::string_view(decoded_));
    return true;
  }

  // After the `start` of a markup-compatibility alternative: whether its
  // tokens now hold only the branch to take. The scanner cannot look
  // ahead, so the walk must see the choice come first itself.
  bool choose_branch(Namespaces&) { return false; }

 private:
  XmlScanner scanner_;
  std::string decoded_;
};

// Whether the parser's tokens give the text between elements.
enum class XmlText {
  // No: a walk takes an element's own text whole, and whitespace that
  // stands beside elements is dropped (Open XML keeps text in elements of
  // its own).
  own_only,
  // Yes, every piece of it in document order, whitespace too (OpenDocument
  // mixes text and elements in a paragraph).
  in_order,
};

// The same tokens over a part the parser has read, in place over its bytes.
// It never gives `unsupported`.
class ParsedXml {
 public:
  explicit ParsedXml(XmlText text = XmlText::own_only) : in_order_(text == XmlText::in_order) {}

  // Parses `bytes`, which the tokens point into from then on. The error
  // names `part` and says what is wrong where; running out of memory
  // throws std::bad_alloc.
  std::expected<void, std::string> parse(std::string_view part, std::string& bytes);

  class Attributes {
   public:
    explicit Attributes(pugi::xml_node element) : element_(element) {}
    template <class Visit>
    void any(const Visit& visit) const {
      for (pugi::xml_attribute attribute = element_.first_attribute(); attribute;
           attribute = attribute.next_attribute()) {
        if (visit(std::string_view(attribute.name()), std::string_view(attribute.value()))) return;
      }
    }

   private:
    pugi::xml_node element_;
  };

  XmlToken next();
  std::string_view name() const { return node_.name(); }

  // After `text` (XmlText::in_order only).
  template <class Add>
  bool text(const Add& add) {
    add(std::string_view(node_.value()));
    return true;
  }

  Attributes attributes() const { return Attributes(node_); }

  bool skip_element() {
    state_ = State::left;
    return true;
  }

  // The element's own text is its value (the text that opens it) and the
  // text and CDATA nodes among its children, wherever they stand.
  template <class Add>
  AfterOwnText own_text(const Add& add, bool then_children) {
    add(std::string_view(node_.value()));
    for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) add(std::string_view(child.value()));
    }
    if (then_children) return AfterOwnText::children;
    state_ = State::left;
    return AfterOwnText::end;
  }

  // The branch Word shows is the first choice, else the fallback; its own
  // declarations do not count for its name. Taking both would give the text
  // of every text box twice.
  bool choose_branch(Namespaces& namespaces);

 private:
  static pugi::xml_node next_element(pugi::xml_node node) {
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
  }

  // The next node the tokens stop at: an element, or with the text in
  // order also text.
  pugi::xml_node next_token_node(pugi::xml_node node) const {
    if (!in_order_) return next_element(node);
    while (node && node.type() != pugi::node_element && node.type() != pugi::node_pcdata &&
           node.type() != pugi::node_cdata) {
      node = node.next_sibling();
    }
    return node;
  }

  // Gives the token for `node`, which the tokens now stand at.
  XmlToken arrive(pugi::xml_node node) {
    node_ = node;
    if (node.type() == pugi::node_element) {
      state_ = State::entered;
      return XmlToken::start;
    }
    state_ = State::left;
    return XmlToken::text;
  }

  // What `node_` is to the last token: just entered, just left (or passed
  // over), or an alternative whose chosen branch comes next.
  enum class State { before, entered, left, branch };
  const bool in_order_;
  pugi::xml_document document_;
  pugi::xml_node root_;
  pugi::xml_node node_;
  State state_ = State::before;
  // The branches chosen and not yet left, innermost last (a null one for an
  // alternative with none): after each, its alternative ends.
  std::vector<pugi::xml_node> branches_;
};

[[gnu::always_inline]] inline XmlToken ParsedXml::next() {
  switch (state_) {
    case State::before:
      root_ = document_.document_element();
      node_ = root_;
      if (!node_) return XmlToken::done;
      state_ = State::entered;
      return XmlToken::start;
    case State::entered:
      if (const pugi::xml_node child = next_token_node(node_.first_child())) return arrive(child);
      state_ = State::left;
      return XmlToken::end;
    case State::branch:
      if (const pugi::xml_node branch = branches_.back()) {
        node_ = branch;
        state_ = State::entered;
        return XmlToken::start;
      }
      branches_.pop_back();
      state_ = State::left;
      return XmlToken::end;
    case State::left:
      break;
  }
  // Only the root counts: the parser reads past its end what the scanner
  // would not.
  if (node_ == root_) return XmlToken::done;
  if (!branches_.empty() && node_ == branches_.back()) {
    branches_.pop_back();
    node_ = node_.parent();
    return XmlToken::end;
  }
  if (const pugi::xml_node sibling = next_token_node(node_.next_sibling())) return arrive(sibling);
  node_ = node_.parent();
  return XmlToken::end;
}

// Which reader read a part, or that `read` refused it.
enum class XmlRead { scanned, parsed, refused };

// Reads a part's XML with `read`, called with the scanner's tokens when
// `scanner_first`, and with the parser's (giving `text` as asked) when the
// scanner's could not be read. `read` returns whether it read the part; when it has not, it must
// have left no trace, for the part to be read again. The error says why a
// part that is not well-formed XML cannot be parsed.
template <class Read>
std::expected<XmlRead, std::string> read_xml(std::string_view part, std::string& bytes, bool scanner_first,
                                             const Read& read, XmlText text = XmlText::own_only) {
  if (scanner_first) {
    ScannedXml scanned(bytes);
    if (read(scanned)) return XmlRead::scanned;
  }
  ParsedXml parsed(text);
  if (auto parsing = parsed.parse(part, bytes); !parsing) return std::unexpected(std::move(parsing.error()));
  return read(parsed) ? XmlRead::parsed : XmlRead::refused;
}

// The value of the first attribute named exactly `name`, "" when there is
// none: for the package's own parts, whose attributes have no prefix.
template <class Attributes>
std::string_view attribute_named(const Attributes& attributes, std::string_view name) {
  std::string_view found;
  attributes.any([&](std::string_view qualified, std::string_view value) {
    if (qualified != name) return false;
    found = value;
    return true;
  });
  return found;
}

}  // namespace tarnel::reader
