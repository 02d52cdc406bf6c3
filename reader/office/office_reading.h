// How the zip-and-XML office readers take a package apart.
#pragma once

namespace tarnel::reader {

// The fast ways are taken where they can be: a plain zip's directory and
// entries are read straight from the bytes rather than through libzip, and
// a part's XML by a scanner (the plain XML office programs write) rather
// than by a full parser, which is several times cheaper. The text and every
// error are the same either way; `libraries_only` takes libzip and the
// parser for everything, to compare the two.
enum class OfficeReading { fast_first, libraries_only };

}  // namespace tarnel::reader
