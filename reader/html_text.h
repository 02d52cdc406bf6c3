// The text of an HTML (or XHTML) document, as Word shows an imported one.
#pragma once

#include <string>
#include <string_view>

namespace tarnel::reader {

// `bytes` is the whole document, in the encoding its byte-order mark or
// <meta> charset names, else UTF-8, else Latin-1.
// Returns the text a browser shows, as lines joined by "\n": a block element
// (p, div, li, a table cell, ...) starts and ends a line, <br> breaks one,
// runs of white space outside <pre> are one space, and the head, scripts and
// styles are left out. Broken markup is read as a browser would repair it.
// Throws std::bad_alloc when memory runs out.
std::string html_text(std::string_view bytes);

}  // namespace tarnel::reader
