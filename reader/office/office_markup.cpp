// Office namespaces and the prefixes bound to them.
#include "reader/office/office_markup.h"

#include <utility>

namespace tarnel::reader {

// Maps namespace URIs to the kinds the readers act on, and keeps the bindings behind Namespaces.
// URIs are matched exactly, and an unknown one gives Ns::other. log_ is a stack of bindings and
// in_force_ holds, for each prefix, the index of its newest one, so bind and unwind_to must change
// the two together. Whatever changes them also drops the cached lookup.
Ns namespace_of(std::string_view uri) {
  static const std::unordered_map<std::string_view, Ns> known{
      {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", Ns::word},
      {"http://purl.oclc.org/ooxml/wordprocessingml/main", Ns::word},
      {"http://schemas.openxmlformats.org/officeDocument/2006/math", Ns::math},
      {"http://purl.oclc.org/ooxml/officeDocument/math", Ns::math},
      {"http://schemas.openxmlformats.org/markup-compatibility/2006", Ns::compat},
      {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", Ns::relationship},
      {"http://purl.oclc.org/ooxml/officeDocument/relationships", Ns::relationship},
      {"http://schemas.openxmlformats.org/package/2006/relationships", Ns::package_relationships},
      {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", Ns::spreadsheet},
      {"http://purl.oclc.org/ooxml/spreadsheetml/main", Ns::spreadsheet},
      {"http://schemas.openxmlformats.org/presentationml/2006/main", Ns::presentation},
      {"http://purl.oclc.org/ooxml/presentationml/main", Ns::presentation},
      {"http://schemas.openxmlformats.org/drawingml/2006/main", Ns::drawing},
      {"http://purl.oclc.org/ooxml/drawingml/main", Ns::drawing},
      {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", Ns::odf_office},
      {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", Ns::odf_text},
      {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", Ns::odf_table},
      {"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0", Ns::odf_draw},
      {"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0", Ns::odf_presentation},
      {"urn:oasis:names:tc:opendocument:xmlns:style:1.0", Ns::odf_style},
      {"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0", Ns::odf_svg},
  };
  const auto found = known.find(uri);
  return found == known.end() ? Ns::other : found->second;
}

void Namespaces::unwind_to(std::size_t mark) {
  // Newest first, so that a prefix bound several times above the mark ends at the binding that
  // held there.
  while (log_.size() > mark) {
    const Binding& binding = log_.back();
    if (binding.shadowed == kNothingShadowed) {
      in_force_.erase(binding.prefix);
    } else {
      in_force_[binding.prefix] = binding.shadowed;
    }
    log_.pop_back();
  }
  // The cached prefix may be one of those just removed or restored.
  cached_ = false;
}

void Namespaces::clear() {
  in_force_.clear();
  log_.clear();
  cached_ = false;
}

bool Namespaces::names(std::string_view qualified, Ns ns, std::string_view local) {
  const auto colon = qualified.find(':');
  if (colon == std::string_view::npos) return ns == Ns::other && qualified == local;
  // The local name is compared first, which spares the prefix lookup for attributes that cannot
  // match.
  return qualified.substr(colon + 1) == local && resolve(qualified.substr(0, colon)) == ns;
}

void Namespaces::bind(std::string_view prefix, std::string_view uri) {
  const auto [at, fresh] = in_force_.try_emplace(prefix, log_.size());
  // If "w" is bound at index 0 and again at 3, in_force_ moves to 3 and the new entry records 0,
  // which unwind_to puts back.
  const std::size_t shadowed = fresh ? kNothingShadowed : std::exchange(at->second, log_.size());
  log_.push_back({prefix, namespace_of(uri), shadowed});
  cached_ = false;
}

}  // namespace tarnel::reader
