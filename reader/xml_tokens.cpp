// The parser's tree as a stream of tokens.
#include "reader/xml_tokens.h"

#include <new>

namespace tarnel::reader {
namespace {

// A run holding a lone space is a real word separator, so whitespace-only
// text must survive parsing. Text that opens an element is kept as the
// element's value rather than as a node of its own: a quarter fewer nodes
// to build and walk.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                   pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;

}  // namespace

std::expected<void, std::string> ParsedXml::parse(std::string_view part, std::string& bytes) {
  const pugi::xml_parse_result result = document_.load_buffer_inplace(bytes.data(), bytes.size(), kParseOptions);
  if (result) return {};
  if (result.status == pugi::status_out_of_memory) throw std::bad_alloc();
  return std::unexpected("XML 格式错误: " + std::string(part) + ": " + result.description() + " at offset " +
                         std::to_string(result.offset));
}

XmlToken ParsedXml::next() {
  switch (state_) {
    case State::before:
      root_ = document_.document_element();
      node_ = root_;
      if (!node_) return XmlToken::done;
      state_ = State::entered;
      return XmlToken::start;
    case State::entered:
      if (const pugi::xml_node child = next_element(node_.first_child())) {
        node_ = child;
        return XmlToken::start;
      }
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
  if (const pugi::xml_node sibling = next_element(node_.next_sibling())) {
    node_ = sibling;
    state_ = State::entered;
    return XmlToken::start;
  }
  node_ = node_.parent();
  return XmlToken::end;
}

bool ParsedXml::choose_branch(Namespaces& namespaces) {
  pugi::xml_node fallback;
  pugi::xml_node branch = next_element(node_.first_child());
  for (; branch; branch = next_element(branch.next_sibling())) {
    const Name name = namespaces.element_name(branch.name());
    if (name.is(Ns::compat, "Choice")) break;
    if (name.is(Ns::compat, "Fallback") && !fallback) fallback = branch;
  }
  branches_.push_back(branch ? branch : fallback);
  state_ = State::branch;
  return true;
}

}  // namespace tarnel::reader
