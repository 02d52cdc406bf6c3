// Names of the parts in a zip package, as the references between them give
// them: relative to the referring part's folder, percent-encoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnel::reader {

// The part name a reference stands for: relative to `folder` (the referring
// part's folder, "" for the package root), or to the package root when it
// starts with "/"; percent-encoding decoded, "." and ".." segments
// resolved, and "\" a "/" as in the entry names older producers wrote. None
// for a reference that decodes to a NUL, which would name one entry under
// many names.
std::optional<std::string> resolve_target(std::string_view folder, std::string_view target);

// The folder of a part: "word" for "word/document.xml", "" for a part at
// the root.
std::string_view folder_of(std::string_view part);

}  // namespace tarnel::reader
