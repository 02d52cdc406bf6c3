// One walk over a part's XML tokens (ScannedXml or ParsedXml), for every
// office reader: the visitor says what to do below each element it enters,
// and the walk keeps the prefixes in scope, takes the branch of an
// alternative that the office program shows, and hands over text.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/office/office_markup.h"
#include "reader/office/office_package.h"
#include "reader/office/xml_tokens.h"

namespace tarnel::reader {

// How a walk over a part ended.
enum class PartWalk {
  whole,
  // The tokens met something their reader cannot follow; what the visitor
  // gathered must be rolled back.
  unsupported,
  // The root element is not the one the part must have.
  other_root,
};

// What a walk does below an element it has entered.
enum class Descend {
  children,
  nothing,
  // Its own text only; what it holds besides is not read.
  text,
  // Its own text, then its elements.
  text_then_children,
  // The branch of an alternative the program shows: the first choice, else
  // the fallback. Taking both would give the text of every text box twice.
  alternative,
};

// Walks the part `tokens` read, whose root element must be `root` if one is
// given. The visitor has
//   Descend enter(const Name& name, const Name& parent, const Attribute& attribute),
//     where `attribute(ns, local)` gives the value of the element's attribute;
//   void leave(const Name& name);
//   void own_text(std::string_view), for the text that Descend::text asks for;
// and may have
//   void text(std::string_view), for the text between elements, in order
//     (tokens made for it: ParsedXml with XmlText::in_order).
// The stack of the walk lives on the heap, so a hostile nesting depth costs
// memory, not the thread's stack.
template <class Tokens, class Visitor>
PartWalk walk_part(Tokens& tokens, Namespaces& namespaces, Visitor& visitor, std::optional<Name> root) {
  // An alternative read by tokens that cannot look ahead takes its first
  // element, which must be its choice, and passes over the rest.
  enum class Mode { children, first_alternative, after_alternative };
  struct Frame {
    Name name;
    std::size_t mark;
    Mode mode;
  };
  std::vector<Frame> stack;
  const auto add_own_text = [&visitor](std::string_view text) { visitor.own_text(text); };
  while (true) {
    switch (tokens.next()) {
      case XmlToken::start: {
        Name parent;
        if (!stack.empty()) {
          Frame& frame = stack.back();
          if (frame.mode == Mode::after_alternative) {
            if (!tokens.skip_element()) return PartWalk::unsupported;
            continue;
          }
          if (frame.mode == Mode::first_alternative) {
            if (!namespaces.element_name(tokens.name()).is(Ns::compat, "Choice")) return PartWalk::unsupported;
            frame.mode = Mode::after_alternative;
          }
          parent = frame.name;
        }
        const std::size_t mark = namespaces.mark();
        const auto attributes = tokens.attributes();
        namespaces.enter(attributes);
        const Name name = namespaces.element_name(tokens.name());
        if (stack.empty() && root && !(name.ns == root->ns && name.local == root->local)) {
          return PartWalk::other_root;
        }
        const Descend descend = visitor.enter(name, parent, [&](Ns ns, std::string_view local) {
          return namespaces.attribute(attributes, ns, local);
        });
        AfterOwnText after = AfterOwnText::children;
        switch (descend) {
          case Descend::children:
            break;
          case Descend::alternative:
            stack.push_back({name, mark, tokens.choose_branch(namespaces) ? Mode::children : Mode::first_alternative});
            continue;
          case Descend::nothing:
            if (!tokens.skip_element()) return PartWalk::unsupported;
            after = AfterOwnText::end;
            break;
          case Descend::text:
          case Descend::text_then_children:
            after = tokens.own_text(add_own_text, descend == Descend::text_then_children);
            if (after == AfterOwnText::unsupported) return PartWalk::unsupported;
            break;
        }
        if (after == AfterOwnText::children) {
          stack.push_back({name, mark, Mode::children});
          continue;
        }
        visitor.leave(name);
        namespaces.unwind(mark);
        if (stack.empty()) return tokens.next() == XmlToken::done ? PartWalk::whole : PartWalk::unsupported;
        continue;
      }
      case XmlToken::end: {
        if (stack.empty()) return PartWalk::unsupported;
        const Frame frame = stack.back();
        stack.pop_back();
        visitor.leave(frame.name);
        namespaces.unwind(frame.mark);
        if (stack.empty()) return tokens.next() == XmlToken::done ? PartWalk::whole : PartWalk::unsupported;
        continue;
      }
      case XmlToken::text:
        if constexpr (requires { visitor.text(std::string_view{}); }) {
          if (!tokens.text([&visitor](std::string_view text) { visitor.text(text); })) return PartWalk::unsupported;
        }
        continue;
      case XmlToken::done:
      case XmlToken::unsupported:
        return PartWalk::unsupported;
    }
  }
}

// Walks part `name` of `package` with `visitor`, which also has
//   auto checkpoint() const;  void roll_back(const auto& checkpoint);
// to undo a walk the scanner gave up halfway before the parser walks the
// part again. True when the part was walked whole; false when its root is
// not `root`, which `other_root` is then set to; an error when the part is
// missing, cannot be inflated or is not well-formed XML.
template <class Visitor>
std::expected<bool, std::string> walk_package_part(OfficePackage& package, std::string_view name,
                                                   std::optional<Name> root, Visitor& visitor,
                                                   std::string* other_root = nullptr,
                                                   XmlText text = XmlText::own_only) {
  const auto index = package.locate(name);
  if (!index) return std::unexpected("缺少部件: " + std::string(name));
  auto bytes = package.read_entry(*index);
  if (!bytes) return std::unexpected(std::move(bytes.error().message));
  const auto checkpoint = visitor.checkpoint();
  const auto read = read_xml(
      name, *bytes, package.scanner_first(),
      [&](auto& tokens) {
        Namespaces namespaces;
        const PartWalk walk = walk_part(tokens, namespaces, visitor, root);
        if (walk == PartWalk::whole) return true;
        visitor.roll_back(checkpoint);
        if (walk == PartWalk::other_root && other_root != nullptr) *other_root = tokens.name();
        return false;
      },
      text);
  if (!read) return std::unexpected(read.error());
  return *read != XmlRead::refused;
}

}  // namespace tarnel::reader
