// Lines of the pane across paragraph and line separators, and the results'
// text cut into paragraphs.
#include "app/pane_lines.h"

#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace tarnel::app {
namespace {

constexpr QChar kLineSeparator(QChar::LineSeparator);
constexpr std::string_view kLineSeparatorUtf8 = "\u2028";

// What a character of a result's text becomes in the document. Inserting
// text makes a paragraph break of "\r\n", "\r", U+2029 and the two frame
// marks, and keeps U+2028 as a line break inside a paragraph; each "\n" of a
// result is either, as the conversion decides.
enum class Break { none, newline, line, paragraph };

struct BreakAt {
  Break kind;
  std::size_t bytes;
};

BreakAt break_at(std::string_view text, std::size_t at) {
  switch (static_cast<unsigned char>(text[at])) {
    case '\n':
      return {Break::newline, 1};
    case '\r':
      return {Break::paragraph, text.substr(at, 2) == "\r\n" ? 2u : 1u};
    case 0xE2:
      if (text.substr(at, 3) == "\u2028") return {Break::line, 3};
      if (text.substr(at, 3) == "\u2029") return {Break::paragraph, 3};
      break;
    case 0xEF:
      if (text.substr(at, 3) == "\uFDD0" || text.substr(at, 3) == "\uFDD1") return {Break::paragraph, 3};
      break;
    default:
      break;
  }
  return {Break::none, 1};
}

// The second line of `text`, which holds at least two "\n".
QString second_line(std::string_view text) {
  const std::size_t begin = text.find('\n') + 1;
  const std::string_view line = text.substr(begin, text.find('\n', begin) - begin);
  return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

}  // namespace

ResultParagraphs::ResultParagraphs(const search::SearchResult& result) : result_(result) {}

std::size_t ResultParagraphs::part_end(std::size_t first, std::size_t bytes) const {
  std::size_t end = first;
  for (std::size_t size = 0; end < result_.hits.size() && size < bytes; ++end) {
    const search::SearchHit& hit = result_.hits[end];
    size += hit.record->path.size() + hit.line.size() + 32;
  }
  return end;
}

ResultPart ResultParagraphs::convert(std::size_t first, std::size_t last) {
  ResultPart part;
  if (result_.hits.empty()) {
    part.text = QString::fromStdString(search::pane_text(result_));
    return part;
  }
  text_.clear();
  if (first == 0) part.paragraph_lines.push_back(0);
  for (std::size_t n = first; n < last; ++n) add_hit(n, part.paragraph_lines);
  part.text = QString::fromUtf8(text_.data(), static_cast<qsizetype>(text_.size()));
  return part;
}

void ResultParagraphs::add_hit(std::size_t number, std::vector<int>& paragraph_lines) {
  const search::SearchHit& hit = result_.hits[number];
  hit_text_.clear();
  search::append_hit_text(hit_text_, hit.record->path, hit.line);
  const std::string_view text = hit_text_;
  const std::size_t final_newline = text.size() - 1;
  const int first_line = kLinesPerResult * static_cast<int>(number);
  const std::size_t first_paragraph = paragraph_lines.size();

  // Up to the final "\n": each break of the result's own lines.
  int line = 0;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < final_newline;) {
    const BreakAt found = break_at(text, at);
    if (found.kind == Break::none) {
      ++at;
      continue;
    }
    ++line;
    if (found.kind == Break::newline) {
      text_.append(text.substr(copied, at - copied)).append(kLineSeparatorUtf8);
      copied = at + 1;
    } else if (found.kind == Break::paragraph) {
      paragraph_lines.push_back(first_line + line);
    }
    at += found.bytes;
  }
  text_.append(text.substr(copied, final_newline - copied));

  // A path or line with breaks of its own puts its lines out of step with
  // the results' numbering: the paragraphs that begin inside it show no
  // result's line, and it ends its paragraph, so that the next result begins
  // one of its own.
  const bool plain = line == kLinesPerResult - 1;
  if (!plain) {
    std::fill(paragraph_lines.begin() + static_cast<std::ptrdiff_t>(first_paragraph), paragraph_lines.end(), -1);
  }
  const bool last_hit = number + 1 == result_.hits.size();
  if (plain && !last_hit && (number + 1) % static_cast<std::size_t>(kResultsPerParagraph) != 0) {
    text_.append(kLineSeparatorUtf8);
    return;
  }
  text_.push_back('\n');
  paragraph_lines.push_back(last_hit ? -1 : first_line + kLinesPerResult);
}

PaneLine line_at(const QTextDocument& document, int position) {
  const QTextBlock block = document.findBlock(position);
  if (!block.isValid()) return {};
  const QString text = block.text();
  const int offset = position - block.position();
  const auto begin = static_cast<int>(offset == 0 ? 0 : text.lastIndexOf(kLineSeparator, offset - 1) + 1);
  qsizetype end = text.indexOf(kLineSeparator, offset);
  if (end < 0) end = text.size();
  return {block.position() + begin, text.mid(begin, end - begin)};
}

PaneLine line_before(const QTextDocument& document, const PaneLine& line) {
  if (line.position <= 0) return {};
  // The character before a line is the break that ends the line before it.
  return line_at(document, line.position - 1);
}

std::optional<ResultLine> result_line_in(const QTextBlock& block, int index) {
  if (!block.isValid() || block.userState() < 0) return std::nullopt;
  const int line = block.userState() + index;
  return ResultLine{static_cast<std::size_t>(line / kLinesPerResult),
                    static_cast<ResultLineKind>(line % kLinesPerResult)};
}

std::optional<ResultLine> result_line_at(const QTextDocument& document, int position) {
  const QTextBlock block = document.findBlock(position);
  if (!block.isValid()) return std::nullopt;
  const QString text = block.text();
  const qsizetype offset = std::min<qsizetype>(position - block.position(), text.size());
  return result_line_in(block, static_cast<int>(QStringView(text).first(offset).count(kLineSeparator)));
}

QString file_line(std::string_view path) {
  std::string text;
  search::append_hit_text(text, path, {});
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.find('\n')));
}

const QString& match_line_start() {
  static const QString start = [] {
    std::string text;
    search::append_hit_text(text, {}, {});
    return second_line(text);
  }();
  return start;
}

}  // namespace tarnel::app
