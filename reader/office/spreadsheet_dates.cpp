// Taking a number format's code apart, and a serial number to a date in the
// proleptic Gregorian calendar as Excel counts it.
#include "reader/office/spreadsheet_dates.h"

#include <array>
#include <cmath>
#include <charconv>
#include <utility>

#include "base/ascii_case.h"

namespace tarnel::reader {
namespace {

using Kind = DateFormat::Kind;
using Token = DateFormat::Token;

// Parses a number format's code into tokens once, then writes serial numbers through those tokens.
// DateFormat::of picks the code, built-in or given, has tokens_of split it, and yields a format
// only if some token shows a date or time. The constructor derives from the tokens what the whole
// format shares: the twelve-hour clock and the finest fraction of a second. append rounds the
// serial to that precision, splits it into a day and a time of day, and lets each token write its
// piece. The month tokens must be settled as months or minutes before a format is built, since
// append takes each kind at its word.
constexpr std::string_view kIsoDate = "yyyy-mm-dd";

// The built-in formats that show a date or a time. Excel leaves the dates
// to the reader's locale; an ISO date says the same in every one.
std::optional<std::string_view> built_in_code(std::uint32_t id) {
  switch (id) {
    case 14:
    case 15:
    case 16:
    case 17:
      return kIsoDate;
    case 18:
      return "h:mm AM/PM";
    case 19:
      return "h:mm:ss AM/PM";
    case 20:
      return "h:mm";
    case 21:
      return "h:mm:ss";
    case 22:
      return "yyyy-mm-dd hh:mm";
    case 45:
      return "mm:ss";
    case 46:
      return "[h]:mm:ss";
    case 47:
      return "mmss.0";
    // Those of a Chinese Excel.
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
    case 36:
    case 50:
    case 51:
    case 52:
    case 53:
    case 54:
    case 57:
    case 58:
      return kIsoDate;
    case 32:
      return "h\"时\"mm\"分\"";
    case 33:
      return "h\"时\"mm\"分\"ss\"秒\"";
    case 34:
    case 55:
      return "上午/下午h\"时\"mm\"分\"";
    case 35:
    case 56:
      return "上午/下午h\"时\"mm\"分\"ss\"秒\"";
    default:
      return std::nullopt;
  }
}

// The length of the UTF-8 character `text` starts with (1 for a stray
// byte), so an escaped or padding character is taken whole.
std::size_t character_length(std::string_view text) {
  // `text` must not be empty. ASCII and stray continuation bytes are both below 0xC0 and count as
  // one; the minimum keeps a character cut off at the end of the code inside the text.
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(length, text.size());
}

std::size_t run_of(std::string_view code, std::size_t at) {
  // Case is folded, so "Mm" is a run of two. `at` must lie inside `code`.
  const char letter = base::ascii_lower(code[at]);
  std::size_t end = at;
  while (end < code.size() && base::ascii_lower(code[end]) == letter) ++end;
  return end - at;
}

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && base::equals_folded(text.substr(0, prefix.size()), prefix);
}

void add_literal(std::vector<Token>& tokens, std::string_view text) {
  if (!tokens.empty() && tokens.back().kind == Kind::literal) {
    tokens.back().text += text;
  } else {
    tokens.push_back({Kind::literal, std::string(text)});
  }
}

// The elapsed forms count as well, so that the "mm" of "[h]:mm:ss" becomes minutes.
bool is_hour(Kind kind) { return kind == Kind::hour || kind == Kind::hour2 || kind == Kind::elapsed_hours; }
bool is_second(Kind kind) { return kind == Kind::second || kind == Kind::second2 || kind == Kind::elapsed_seconds; }

// The tokens of the first section of `code`.
std::vector<Token> tokens_of(std::string_view code) {
  // The first pass reads each run of "m" as a month, because what follows is not known yet; the
  // second pass, after the loop, turns some of them into minutes.
  std::vector<Token> tokens;
  std::size_t at = 0;
  while (at < code.size()) {
    const char c = code[at];
    const char lower = base::ascii_lower(c);
    // Quoted, escaped and bracketed text is consumed whole further down, so a semicolon inside it
    // does not end the section.
    if (c == ';') break;
    if (c == '"') {
      const auto close = code.find('"', at + 1);
      // An unclosed quote takes the rest of the code, and `at` then lands past the end, which
      // stops the loop. An unclosed bracket is treated the same way.
      const std::size_t end = close == std::string_view::npos ? code.size() : close;
      add_literal(tokens, code.substr(at + 1, end - at - 1));
      at = end + 1;
      continue;
    }
    if (c == '\\' || c == '_' || c == '*') {
      if (at + 1 >= code.size()) break;
      const std::size_t length = character_length(code.substr(at + 1));
      // "_x" leaves the width of x blank; "*x" fills the cell with x.
      if (c == '\\') add_literal(tokens, code.substr(at + 1, length));
      if (c == '_') add_literal(tokens, " ");
      at += 1 + length;
      continue;
    }
    if (c == '[') {
      const auto close = code.find(']', at);
      const std::size_t end = close == std::string_view::npos ? code.size() : close;
      const std::string_view inside = code.substr(at + 1, end - at - 1);
      // [h], [mm], [ss]: elapsed time. Colours, conditions and locales
      // show nothing.
      if (!inside.empty() && run_of(inside, 0) == inside.size()) {
        const char unit = base::ascii_lower(inside[0]);
        // The number of letters becomes the least number of digits: "[hh]" shows 5 hours as "05",
        // while 36 stays "36".
        const int digits = static_cast<int>(inside.size());
        if (unit == 'h') tokens.push_back({Kind::elapsed_hours, {}, {}, digits});
        if (unit == 'm') tokens.push_back({Kind::elapsed_minutes, {}, {}, digits});
        if (unit == 's') tokens.push_back({Kind::elapsed_seconds, {}, {}, digits});
      }
      at = end + 1;
      continue;
    }
    const std::string_view rest = code.substr(at);
    // Tested before the single letters, or the "e" in "General" would be taken for a year and a
    // plain number format for a date.
    if (starts_with_folded(rest, "general")) {
      at += 7;
      continue;
    }
    if (starts_with_folded(rest, "am/pm")) {
      // The two halves keep the case they have in the code, so "am/pm" writes "am" and "AM/PM"
      // writes "AM". This too must come before the switch, where the "m" would become a month.
      tokens.push_back({Kind::am_pm, std::string(rest.substr(0, 2)), std::string(rest.substr(3, 2))});
      at += 5;
      continue;
    }
    if (starts_with_folded(rest, "a/p")) {
      tokens.push_back({Kind::am_pm, std::string(rest.substr(0, 1)), std::string(rest.substr(2, 1))});
      at += 3;
      continue;
    }
    if (rest.starts_with("上午/下午")) {
      tokens.push_back({Kind::am_pm, "上午", "下午"});
      at += std::string_view("上午/下午").size();
      continue;
    }
    const std::size_t run = run_of(code, at);
    switch (lower) {
      case 'y':
        // One or two letters give two digits; three or more give the full year.
        tokens.push_back({run <= 2 ? Kind::year2 : Kind::year4});
        at += run;
        continue;
      case 'e':
        // "E+" and "E-" belong to a number's exponent, not to a year.
        if (at + 1 < code.size() && (code[at + 1] == '+' || code[at + 1] == '-')) break;
        tokens.push_back({Kind::year4});
        at += run;
        continue;
      case 'm':
        tokens.push_back({run == 1   ? Kind::month
                          : run == 2 ? Kind::month2
                          : run == 3 ? Kind::month_abbreviated
                          : run == 4 ? Kind::month_name
                                     : Kind::month_letter});
        at += run;
        continue;
      case 'd':
        tokens.push_back({run == 1   ? Kind::day
                          : run == 2 ? Kind::day2
                          : run == 3 ? Kind::weekday_abbreviated
                                     : Kind::weekday_name});
        at += run;
        continue;
      case 'a':
        // A shorter run is ordinary text: the break leads to the literal code below the switch,
        // which takes one character at a time.
        if (run >= 3) {
          tokens.push_back({run == 3 ? Kind::chinese_weekday_short : Kind::chinese_weekday});
          at += run;
          continue;
        }
        break;
      case 'h':
        tokens.push_back({run == 1 ? Kind::hour : Kind::hour2});
        at += run;
        continue;
      case 's':
        tokens.push_back({run == 1 ? Kind::second : Kind::second2});
        at += run;
        continue;
      case 'g':
        // An era's name, which only the Japanese and Taiwanese calendars
        // have.
        at += run;
        continue;
      case '.':
        // A point starts a fraction only straight after seconds and before a zero; elsewhere, as
        // in "yyyy.mm.dd", it is a literal.
        if (!tokens.empty() && is_second(tokens.back().kind) && at + 1 < code.size() && code[at + 1] == '0') {
          std::size_t zeros = at + 1;
          while (zeros < code.size() && code[zeros] == '0') ++zeros;
          // All the zeros are consumed but at most three count, so "ss.0000" shows milliseconds.
          tokens.push_back({Kind::fraction, {}, {}, static_cast<int>(std::min<std::size_t>(zeros - at - 1, 3))});
          at = zeros;
          continue;
        }
        break;
      case '0':
      case '#':
      case '?':
      case '@':
        // Digits and text have no place in a date; they show nothing.
        ++at;
        continue;
      default:
        break;
    }
    // What no case claimed is shown as it stands, a whole UTF-8 character at a time, so that an
    // unquoted "年" is not split.
    const std::size_t length = character_length(rest);
    add_literal(tokens, rest.substr(0, length));
    at += length;
  }
  // "m" is a minute after an hour or before a second, else a month.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    Token& token = tokens[i];
    if (token.kind != Kind::month && token.kind != Kind::month2) continue;
    // Literals between the tokens are skipped on both sides, but no other token is. In "yyyy-mm-dd
    // hh:mm" the first "mm" stands between a year and a day and stays a month; the second has the
    // hour before it and becomes minutes.
    std::size_t before = i;
    while (before > 0 && tokens[before - 1].kind == Kind::literal) --before;
    std::size_t after = i + 1;
    while (after < tokens.size() && tokens[after].kind == Kind::literal) ++after;
    const bool minute =
        (before > 0 && is_hour(tokens[before - 1].kind)) || (after < tokens.size() && is_second(tokens[after].kind));
    if (minute) token.kind = token.kind == Kind::month ? Kind::minute : Kind::minute2;
  }
  return tokens;
}

struct Civil {
  int year;
  unsigned month;
  unsigned day;
};

// Howard Hinnant's days_from_civil inverse: days since 1970-01-01.
Civil civil_from_days(long long days) {
  // Moves day 0 to 0000-03-01. With years that begin in March the leap day is the last of its
  // year, so month lengths do not depend on leap years. Day 0 becomes 719468, which is era 4, day
  // 135080 of it, year 369, day of year 306, shifted month 10: 1970-01-01.
  days += 719468;
  // An era is 400 years, or 146097 days. The adjustment makes the division round down for negative
  // days too.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Five months from March make 153 days (31, 30, 31, 30, 31), and the pattern repeats from
  // August, so this line and the next need no table.
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  // January and February close the March-based year, so their calendar year is one more.
  return {static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0)), month, day};
}

constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};
// Both weekday tables start on Sunday, as the index computed in append expects.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 7> kChineseWeekdays = {"日", "一", "二", "三", "四", "五", "六"};

// Days from 1899-12-30, the day before Excel's day 1 of 1900 as it counts
// (it takes 1900 for a leap year), to 1970-01-01.
constexpr long long kEpoch1900To1970 = 25569;
// Excel's 1904 day 0 is 1904-01-01.
constexpr long long kEpoch1904To1970 = 24107;
// 9999-12-31, the last day Excel shows.
constexpr double kLastSerial = 2958465;

// `value` (never negative here) in at least `width` digits.
void append_number(std::string& out, long long value, int width) {
  // Room for any 64-bit value with its sign, so the conversion cannot run out of space.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  const auto digits = static_cast<int>(end - buffer);
  if (digits < width) out.append(static_cast<std::size_t>(width - digits), '0');
  out.append(buffer, end);
}

}  // namespace

DateFormat::DateFormat(std::vector<Token> tokens) : tokens_(std::move(tokens)) {
  // Found ahead of writing because a marker acts on the whole format: in "上午/下午h" it precedes the
  // hour, in "h:mm AM/PM" it follows.
  for (const Token& token : tokens_) {
    if (token.kind == Kind::am_pm) twelve_hours_ = true;
    if (token.kind == Kind::fraction) fraction_digits_ = std::max(fraction_digits_, token.digits);
  }
}

std::optional<DateFormat> DateFormat::of(std::uint32_t id, std::string_view code) {
  // A built-in id overrides whatever code came with it.
  if (const auto built_in = built_in_code(id)) code = *built_in;
  std::vector<Token> tokens = tokens_of(code);
  for (const Token& token : tokens) {
    // Literals and a half-day marker alone do not make a date. "0.00E+00" leaves just the literal
    // ".E+", so it yields no format.
    if (token.kind != Kind::literal && token.kind != Kind::am_pm) return DateFormat(std::move(tokens));
  }
  return std::nullopt;
}

bool DateFormat::append(double serial, bool date1904, std::string& out) const {
  // Refused values leave `out` untouched. The bound is exclusive, so times on the last day pass;
  // 1904 serials for the same date are 1462 lower, the difference between the two epochs.
  if (!std::isfinite(serial) || serial < 0 || serial >= kLastSerial + 1 - (date1904 ? 1462 : 0)) return false;
  // Excel rounds the time to what the format shows: whole seconds, or the
  // fraction of a second it has digits for.
  const long long ticks_per_second = fraction_digits_ == 0 ? 1 : fraction_digits_ == 1 ? 10 : fraction_digits_ == 2 ? 100 : 1000;
  const long long ticks_per_day = 86400 * ticks_per_second;
  // The whole serial is rounded before it is split, so a carry reaches the day: 0.999999 is
  // 86399.9 seconds, rounds to 86400 and becomes day 1 at 0:00, not day 0 at 24:00.
  const auto all_ticks = static_cast<long long>(std::llround(serial * static_cast<double>(ticks_per_day)));
  const long long serial_day = all_ticks / ticks_per_day;
  const long long ticks = all_ticks % ticks_per_day;

  // Excel's 1900 counts a 29 February that never was (day 60), so its days
  // before it are one off the calendar, and its day 0 is 1900-01-00.
  Civil date{};
  long long days_since_1970 = 0;
  if (date1904) {
    days_since_1970 = serial_day - kEpoch1904To1970;
    date = civil_from_days(days_since_1970);
  } else if (serial_day == 60) {
    // civil_from_days cannot produce this date, nor the day 0 of the next branch, so both are
    // filled in by hand.
    date = {1900, 2, 29};
    days_since_1970 = 59 - kEpoch1900To1970;
  } else if (serial_day == 0) {
    date = {1900, 1, 0};
    days_since_1970 = -kEpoch1900To1970;
  } else {
    // Day 59 plus the correction gives 1900-02-28 and day 61 without it 1900-03-01. A later one:
    // 45292 - 25569 = 19723, which is 2024-01-01.
    days_since_1970 = serial_day - kEpoch1900To1970 + (serial_day < 60 ? 1 : 0);
    date = civil_from_days(days_since_1970);
  }
  // 1970-01-01 was a Thursday, index 4. Adding 7 and reducing again is needed because the
  // remainder is negative for days before 1970. For 19723 the result is 1, Monday.
  const auto weekday = static_cast<std::size_t>(((days_since_1970 + 4) % 7 + 7) % 7);
  const long long seconds = ticks / ticks_per_second;
  const long long hour = seconds / 3600;
  const long long minute = seconds / 60 % 60;
  const long long second = seconds % 60;
  // Whole days are counted in, for the elapsed tokens: a serial of 1.5 is 36 hours, where `hour`
  // is 12.
  const long long total_hours = serial_day * 24 + hour;

  for (const Token& token : tokens_) {
    switch (token.kind) {
      case Kind::literal:
        out += token.text;
        break;
      case Kind::year2:
        append_number(out, date.year % 100, 2);
        break;
      case Kind::year4:
        append_number(out, date.year, 4);
        break;
      case Kind::month:
      case Kind::month2:
        append_number(out, date.month, token.kind == Kind::month2 ? 2 : 1);
        break;
      case Kind::month_abbreviated:
        // The month is between 1 and 12 in each branch above, day 0 included, so the index stays
        // inside the table.
        out += kMonths[date.month - 1].substr(0, 3);
        break;
      case Kind::month_name:
        out += kMonths[date.month - 1];
        break;
      case Kind::month_letter:
        out += kMonths[date.month - 1].substr(0, 1);
        break;
      case Kind::day:
      case Kind::day2:
        append_number(out, date.day, token.kind == Kind::day2 ? 2 : 1);
        break;
      case Kind::weekday_abbreviated:
        out += kWeekdays[weekday].substr(0, 3);
        break;
      case Kind::weekday_name:
        out += kWeekdays[weekday];
        break;
      case Kind::chinese_weekday:
        out += "星期";
        out += kChineseWeekdays[weekday];
        break;
      case Kind::chinese_weekday_short:
        out += kChineseWeekdays[weekday];
        break;
      case Kind::hour:
      case Kind::hour2: {
        long long shown = hour;
        // Midnight and noon both show as 12, and 13 as 1.
        if (twelve_hours_) shown = hour % 12 == 0 ? 12 : hour % 12;
        append_number(out, shown, token.kind == Kind::hour2 ? 2 : 1);
        break;
      }
      case Kind::minute:
      case Kind::minute2:
        append_number(out, minute, token.kind == Kind::minute2 ? 2 : 1);
        break;
      case Kind::second:
      case Kind::second2:
        append_number(out, second, token.kind == Kind::second2 ? 2 : 1);
        break;
      case Kind::fraction: {
        out += '.';
        const long long fraction = ticks % ticks_per_second;
        // The fraction at the format's precision, cut to this token's digits.
        std::string digits;
        // Padding keeps the leading zeros: 45 ticks at three digits are "045", not "45". No token
        // has more digits than `fraction_digits_`, the largest of them, so the cut below always
        // finds enough.
        append_number(digits, fraction, fraction_digits_);
        out.append(digits, 0, static_cast<std::size_t>(token.digits));
        break;
      }
      case Kind::am_pm:
        // Goes by the hour of the 24-hour day, not the one shown, since 0 and 12 both show as 12.
        out += hour < 12 ? token.text : token.second_text;
        break;
      case Kind::elapsed_hours:
        append_number(out, total_hours, token.digits);
        break;
      case Kind::elapsed_minutes:
        // Not reduced to an hour, unlike the plain minutes: 1.5 gives 2160 here and 129600 in
        // elapsed seconds.
        append_number(out, total_hours * 60 + minute, token.digits);
        break;
      case Kind::elapsed_seconds:
        append_number(out, (total_hours * 60 + minute) * 60 + second, token.digits);
        break;
    }
  }
  return true;
}

}  // namespace tarnel::reader
