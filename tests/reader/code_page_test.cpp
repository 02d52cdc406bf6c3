// The converters behind the ANSI code page attempt: every page Windows can
// run in has one in the ICU data the program carries (the Windows build cuts
// that data down), and on Windows the attempt decodes in the running
// system's page (the Wine run is in code page 936).
#include "reader/text_decoding.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#endif

namespace tarnel::reader {
namespace {

// A character each page has at a byte sequence where Windows-1252, the
// fall-back page, has another or none.
struct PageSample {
  unsigned code_page;
  std::string bytes;
  std::string text;
};

const std::vector<PageSample>& samples() {
  static const std::vector<PageSample> table{
      {874, "\xA1", "ก"},  {932, "\x82\xA0", "あ"}, {936, "\xC4\xE3", "你"}, {949, "\xB0\xA1", "가"},
      {950, "\xA4\xA4", "中"}, {1250, "\xA5", "Ą"}, {1251, "\xC0", "А"},   {1252, "\x80", "€"},
      {1253, "\xC1", "Α"}, {1254, "\xD0", "Ğ"},     {1255, "\xE0", "א"},     {1256, "\xC7", "ا"},
      {1257, "\xC0", "Ą"}, {1258, "\xC3", "Ă"},
  };
  return table;
}

// `bytes` through ICU's converter `name`, to UTF-8; empty when it cannot open.
std::string through_converter(const std::string& name, const std::string& bytes) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status)) return {};
  UChar utf16[16];
  const int32_t length = ucnv_toUChars(converter, utf16, 16, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(converter);
  char utf8[64];
  int32_t utf8_length = 0;
  u_strToUTF8(utf8, sizeof utf8, &utf8_length, utf16, length, &status);
  return U_SUCCESS(status) ? std::string(utf8, static_cast<std::size_t>(utf8_length)) : std::string();
}

TEST(CodePageTest, EveryWindowsAnsiPageHasItsConverter) {
  for (const PageSample& sample : samples()) {
    SCOPED_TRACE(sample.code_page);
    EXPECT_EQ(through_converter("windows-" + std::to_string(sample.code_page), sample.bytes), sample.text);
  }
  EXPECT_EQ(through_converter("GBK", "\xC4\xE3\xBA\xC3"), "你好");
}

#ifdef _WIN32

TEST(CodePageTest, TheSystemRunsInThePageTheRunnerChose) {
  const char* expected = std::getenv("TARNEL_TEST_ACP");
  if (expected == nullptr) GTEST_SKIP() << "TARNEL_TEST_ACP names no code page";
  EXPECT_EQ(GetACP(), std::strtoul(expected, nullptr, 10));
}

TEST(CodePageTest, AnsiAttemptDecodesInTheRunningSystemsPage) {
  const unsigned code_page = GetACP();
  for (const PageSample& sample : samples()) {
    if (sample.code_page != code_page) continue;
    std::string bytes = sample.bytes;
    const auto text = decode_text(bytes, TextEncoding::ansi_code_page);
    ASSERT_TRUE(text.has_value()) << text.error().description;
    EXPECT_EQ(*text, sample.text);
    return;
  }
  GTEST_SKIP() << "no sample for code page " << code_page;
}

#endif

}  // namespace
}  // namespace tarnel::reader
