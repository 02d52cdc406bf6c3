// Windows code pages through ICU's converters, opened by the names ICU
// gives them.
#include "reader/rtf/code_page_decoder.h"

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <string>

#include "reader/office/symbol_font.h"
#include "reader/text_decoding.h"

namespace tarnel::reader {
namespace {

// Also where the recursion in converter() stops.
constexpr int kFallbackCodePage = 1252;

// Only builds a name; whether ICU has such a converter shows when converter() opens it. 1251 gives
// "windows-1251", 437 gives "ibm-437".
std::string icu_name(int code_page) {
  switch (code_page) {
    case 437:
    case 850:
      return "ibm-" + std::to_string(code_page);
    // The Mac code pages (RTF from Apple's programs), by ICU's names or by
    // the Windows code page of the same repertoire.
    case 10000:
      return "macintosh";
    case 10001:
      return "windows-932";
    case 10002:
      return "windows-950";
    case 10003:
      return "windows-949";
    case 10006:
      return "macos-6_2-10.4";
    case 10007:
      return "macos-7_3-10.2";
    case 10008:
      return "windows-936";
    case 10029:
      return "macos-29-10.2";
    case 10081:
      return "macos-35-10.2";
    default:
      return "windows-" + std::to_string(code_page);
  }
}

}  // namespace

// One entry for each code page asked for, including those that could not be opened, so that a
// failed open is not tried again.
struct CodePageDecoder::Open {
  int code_page;
  UConverter* converter;
  // False where the code page is read through another's converter.
  bool owned;
};

CodePageDecoder::CodePageDecoder() = default;

// Entries that fell back share the pointer of the entry for 1252; closing them as well would close
// that converter twice.
CodePageDecoder::~CodePageDecoder() {
  for (const Open& open : open_) {
    if (open.owned) ucnv_close(open.converter);
  }
}

UConverter* CodePageDecoder::converter(int code_page) {
  for (const Open& open : open_) {
    if (open.code_page == code_page) return open.converter;
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(icu_name(code_page).c_str(), &status);
  if (U_FAILURE(status)) {
    ucnv_close(converter);
    // Goes one level deep at most: if 1252 itself cannot be opened, the result is null, and that
    // is remembered too. The inner call adds the owning entry for 1252 before this one adds its
    // borrowed pointer.
    converter = code_page == kFallbackCodePage ? nullptr : this->converter(kFallbackCodePage);
    open_.push_back({code_page, converter, false});
    return converter;
  }
  ucnv_setSubstString(converter, u"\uFFFD", 1, &status);
  open_.push_back({code_page, converter, true});
  return converter;
}

void CodePageDecoder::decode(std::string_view bytes, int code_page, std::string& out) {
  if (code_page == kPictographCodePage) return;
  if (code_page == kSymbolCodePage) {
    for (const char byte : bytes) {
      // The cast keeps bytes from 0x80 up from turning negative where char is signed.
      const char32_t character = symbol_font_character(static_cast<unsigned char>(byte));
      if (character == 0) continue;
      char utf8[U8_MAX_LENGTH];
      std::size_t length = 0;
      // Writes without a bounds check and moves `length` on; U8_MAX_LENGTH is room enough for any
      // one character.
      U8_APPEND_UNSAFE(utf8, length, character);
      out.append(utf8, length);
    }
    return;
  }
  UConverter* const to_unicode = converter(code_page);
  if (to_unicode == nullptr) {
    // Reached only when not even 1252 could be opened: one mark for each byte, so the text's place
    // is not silently lost.
    out.append(bytes.size(), '?');
    return;
  }
  // Each decode starts afresh: the reader cuts bytes only where the code
  // page changes.
  ucnv_reset(to_unicode);
  convert_with_icu(bytes, to_unicode, out);
}

// The results are meant for decode(): 78 gives 10001, which icu_name turns into "windows-932".
// Charset 2 gives the symbol code page whatever the font, so kPictographCodePage never comes from
// here and a caller has to choose it itself.
int code_page_of_charset(int charset) {
  switch (charset) {
    case 0: return 1252;
    case 2: return kSymbolCodePage;
    case 77: return 10000;
    case 78: return 10001;
    case 79: return 10003;
    case 80: return 10008;
    case 81: return 10002;
    case 85: return 10006;
    case 86: return 10081;
    case 88: return 10029;
    case 89: return 10007;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;
  }
}

}  // namespace tarnel::reader
