// Dates and times in a spreadsheet cell: a number (days since the
// workbook's epoch) shown through the cell's number format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::reader {

// A number format that shows a date or a time, taken apart into what it
// shows: its first section, which is the one positive numbers take.
class DateFormat {
 public:
  // The date format of number format `id`, whose code is `code` ("" when
  // the workbook gives none); none when it shows neither date nor time.
  // Excel's built-in date formats (14 to 17, 22, and the Chinese ones 27
  // to 36 and 50 to 58) depend on the reader's locale and show here as ISO
  // dates, whatever code is given; its built-in times as Excel shows them.
  static std::optional<DateFormat> of(std::uint32_t id, std::string_view code);

  // Appends `serial` as the format shows it. False, with nothing appended,
  // when the serial is no date Excel can show (before its epoch, after
  // 9999-12-31, not finite): the number is then shown as it is.
  bool append(double serial, bool date1904, std::string& out) const;

  enum class Kind {
    literal,
    year2,
    year4,
    month,
    month2,
    month_abbreviated,
    month_name,
    month_letter,
    day,
    day2,
    weekday_abbreviated,
    weekday_name,
    chinese_weekday,
    chinese_weekday_short,
    hour,
    hour2,
    minute,
    minute2,
    second,
    second2,
    fraction,
    am_pm,
    elapsed_hours,
    elapsed_minutes,
    elapsed_seconds,
  };
  struct Token {
    Kind kind;
    // A literal's text; the two markers of am_pm, "AM" and "PM" as written.
    std::string text = {};
    std::string second_text = {};
    // Digits: of a fraction of a second, at least of an elapsed count.
    int digits = 0;
  };

 private:
  explicit DateFormat(std::vector<Token> tokens);

  std::vector<Token> tokens_;
  bool twelve_hours_ = false;
  int fraction_digits_ = 0;
};

}  // namespace tarnel::reader
