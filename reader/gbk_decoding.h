// GBK text decoded through a table of every two-byte character, taken once
// from ICU's converter: several times faster than running the converter
// over each file, with the same repertoire.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "reader/decode_failure.h"

namespace tarnel::reader {

// Decodes `bytes` as GBK into UTF-8, strictly: ASCII bytes stand alone,
// 0x81..0xFE lead a pair, and every pair must be one that GBK defines. That
// is what ICU's "GBK" converter maps, less what GBK itself leaves undefined:
// a lone 0x80 or 0xFF, and the pairs ICU maps into the private use area
// (the user-defined areas AAA1-AFFE, F8A1-FEFE, A140-A7A0 and a few more).
// Line breaks are left as they are. Fails with bytes_invalid for bytes that
// are not GBK text, and otherwise only when the table cannot be made.
std::expected<std::string, DecodeFailure> decode_gbk(std::string_view bytes);

}  // namespace tarnel::reader
