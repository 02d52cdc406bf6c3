// The parser's tree as a stream of tokens.
#include "reader/office/xml_tokens.h"

#include <new>

namespace tarnel::reader {
namespace {

// A run holding a lone space is a real word separator, so whitespace-only
// text must survive parsing. Text that opens an element is kept as the
// element's value rather than as a node of its own: a quarter fewer nodes
// to build and walk.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                   pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;
// Text in order keeps every piece of text as a node of its own.
constexpr unsigned kInOrderParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                          pugi::parse_ws_pcdata;

}  // namespace

std::expected<void, std::string> ParsedXml::parse(std::string_view part, std::string& bytes) {
  const pugi::xml_parse_result result =
      document_.load_buffer_inplace(bytes.data(), bytes.size(), in_order_ ? kInOrderParseOptions : kParseOptions);
  if (result) return {};
  if (result.status == pugi::status_out_of_memory) throw std::bad_alloc();
  return std::unexpected("XML 格式错误: " + std::string(part) + ": " + result.description() + " at offset " +
                         std::to_string(result.offset));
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
