// Bytes in a Windows code page (as RTF names them: 936, 1252, ...) to UTF-8,
// leniently: a byte sequence the code page lacks becomes U+FFFD and the rest
// is still read.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct UConverter;

namespace tarnel::reader {

// What RTF's symbol fonts (\fcharset2) stand for: the Symbol font's bytes
// are places of characters Unicode has; the pictographs of the others
// (Wingdings, ...) show no text.
inline constexpr int kSymbolCodePage = 42;
inline constexpr int kPictographCodePage = -42;

// Keeps each converter it opens until it is destroyed: a document switches
// between a few code pages many times. One decoder serves one thread.
class CodePageDecoder {
 public:
  CodePageDecoder();
  ~CodePageDecoder();
  CodePageDecoder(const CodePageDecoder&) = delete;
  CodePageDecoder& operator=(const CodePageDecoder&) = delete;

  // Appends `bytes` in `code_page` to `out` as UTF-8. A code page nobody
  // knows is read as 1252; the symbol code page gives the Symbol font's
  // characters, the pictograph one nothing.
  void decode(std::string_view bytes, int code_page, std::string& out);

 private:
  UConverter* converter(int code_page);

  struct Open;
  std::vector<Open> open_;
};

// The code page of a font's character set (\fcharsetN); 0 when it is the
// document's own (DEFAULT_CHARSET, or one this does not know).
int code_page_of_charset(int charset);

}  // namespace tarnel::reader
