// The names of office markup: the namespaces the readers act on (Open XML's
// Word, Excel and PowerPoint vocabularies, OpenDocument's), and the prefixes
// in scope as a walk over a part's XML enters and leaves elements.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnel::reader {

// The namespaces the readers act on; everything else is `other`.
enum class Ns {
  other,
  word,
  math,
  compat,
  relationship,
  package_relationships,
  spreadsheet,
  presentation,
  drawing,
  odf_office,
  odf_text,
  odf_table,
  odf_draw,
  odf_presentation,
  odf_style,
  odf_svg,
};

// The namespace of `uri`, in its transitional or its Strict spelling.
Ns namespace_of(std::string_view uri);

struct Name {
  Ns ns = Ns::other;
  std::string_view local;

  // Against a literal, so that the comparison is inlined: it runs for
  // nearly every element.
  template <std::size_t N>
  bool is(Ns space, const char (&name)[N]) const {
    return ns == space && local.size() == N - 1 && std::memcmp(local.data(), name, N - 1) == 0;
  }
};

// Neither reader of a part's XML knows namespaces, so the prefixes in scope
// are tracked here. Documents may bind any prefix, so names are matched by
// namespace, never by prefix. The prefixes are kept as views into the part's
// buffer.
class Namespaces {
 public:
  // Where the bindings stand; `unwind` returns to it when the element that
  // was entered next is left.
  std::size_t mark() const { return log_.size(); }
  void unwind(std::size_t mark) {
    // Hardly any element declares a prefix.
    if (log_.size() > mark) unwind_to(mark);
  }

  // Binds the prefixes an element declares. `attributes.any(visit)` gives
  // each attribute's qualified name and value to `visit` until it returns
  // true.
  template <class Attributes>
  void enter(const Attributes& attributes) {
    attributes.any([&](std::string_view name, std::string_view value) {
      if (const auto prefix = declared_prefix(name)) bind(*prefix, value);
      return false;
    });
  }

  // Forgets every prefix; needed before another part, whose buffer the
  // prefixes are kept in.
  void clear();

  // Inlined: it runs for every element, and a call costs about as much as
  // the lookup itself.
  [[gnu::always_inline]] Name element_name(std::string_view qualified) {
    // Too short for a library search to pay.
    for (std::size_t colon = 0; colon < qualified.size(); ++colon) {
      if (qualified[colon] == ':') {
        // In bounds by the loop: no checked substr.
        return {resolve(std::string_view(qualified.data(), colon)),
                std::string_view(qualified.data() + colon + 1, qualified.size() - colon - 1)};
      }
    }
    return {resolve({}), qualified};
  }

  // The value of the element's attribute `local` in namespace `ns`, "" when
  // it has none. Attributes without a prefix belong to no namespace, unlike
  // elements. The first that matches counts.
  template <class Attributes>
  std::string_view attribute(const Attributes& attributes, Ns ns, std::string_view local) {
    std::string_view found;
    attributes.any([&](std::string_view name, std::string_view value) {
      if (!names(name, ns, local)) return false;
      found = value;
      return true;
    });
    return found;
  }

 private:
  void unwind_to(std::size_t mark);
  bool names(std::string_view qualified, Ns ns, std::string_view local);
  void bind(std::string_view prefix, std::string_view uri);

  // The prefix an attribute named "xmlns" or "xmlns:prefix" binds ("" for
  // the default namespace). The first letter is tested before anything
  // else, since hardly any attribute is a declaration.
  static std::optional<std::string_view> declared_prefix(std::string_view attribute) {
    if (attribute.empty() || attribute[0] != 'x' || !attribute.starts_with("xmlns")) return std::nullopt;
    if (attribute.size() == 5) return std::string_view{};
    if (attribute[5] == ':') return attribute.substr(6);
    return std::nullopt;
  }

  // Prefixes are a letter or two: a loop beats a call to memcmp.
  bool same_prefix(std::string_view prefix) const {
    if (prefix.size() != cached_prefix_.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (prefix[i] != cached_prefix_[i]) return false;
    }
    return true;
  }

  [[gnu::always_inline]] Ns resolve(std::string_view prefix) {
    if (!cached_ || !same_prefix(prefix)) {
      const auto found = in_force_.find(prefix);
      if (found == in_force_.end()) return Ns::other;
      cached_prefix_ = found->first;
      cached_ns_ = log_[found->second].ns;
      cached_ = true;
    }
    return cached_ns_;
  }

  // Every binding in force, in the order they were made, each with the
  // one of the same prefix it hides; and for each prefix bound, where its
  // binding in force is. Unwinding restores what a binding hid, so a
  // lookup is one hash however deeply prefixes are rebound.
  static constexpr std::size_t kNothingShadowed = static_cast<std::size_t>(-1);
  struct Binding {
    std::string_view prefix;
    Ns ns;
    std::size_t shadowed;
  };
  std::vector<Binding> log_;
  std::unordered_map<std::string_view, std::size_t> in_force_;
  // Nearly every element of a part shares one prefix: the last lookup is
  // kept until the bindings change.
  bool cached_ = false;
  std::string_view cached_prefix_;
  Ns cached_ns_ = Ns::other;
};

}  // namespace tarnel::reader
