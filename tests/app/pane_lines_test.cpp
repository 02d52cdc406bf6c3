// The results' paragraphs without a window: the text they read back, the
// line numbers they carry, the lines found across both kinds of break, and a
// click answered by the number of the result it falls on.
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/pane_lines.h"
#include "app/result_actions.h"
#include "index/file_index.h"
#include "search/search_result.h"

using tarnel::app::PaneLine;
using tarnel::app::ResultLine;
using tarnel::app::ResultLineKind;
using tarnel::app::ResultPart;
using tarnel::app::ResultParagraphs;

namespace {

// A search's result of the given paths and matching lines, each line in a
// record of its own that goes on after it.
tarnel::search::SearchResult result_of(const std::vector<std::pair<std::string, std::string>>& hits) {
  tarnel::index::RecordBatch records;
  for (const auto& [path, line] : hits) records.push_back({path, line + "\nthe rest"});
  tarnel::index::FileIndex files;
  files.replace(std::move(records));
  tarnel::search::SearchResult result{files.snapshot(), {}};
  for (const tarnel::index::FileRecord* record : result.snapshot.records()) {
    result.hits.push_back({record, std::string_view(record->content).substr(0, record->content.find('\n'))});
  }
  return result;
}

tarnel::search::SearchResult numbered(int count) {
  std::vector<std::pair<std::string, std::string>> hits;
  for (int i = 0; i < count; ++i) hits.emplace_back("/d/" + std::to_string(i) + ".txt", "line " + std::to_string(i));
  return result_of(hits);
}

// Where line `line` of `text` begins; the text a pane reads back has one
// character per document position.
int line_position_in(const QString& text, int line) {
  qsizetype at = 0;
  for (int n = 0; n < line; ++n) at = text.indexOf(u'\n', at) + 1;
  return static_cast<int>(at);
}

// Writes `parts` at the end of `pane` and gives its paragraphs their line
// numbers, as the window does; returns how many numbers the parts brought.
std::size_t fill(QPlainTextEdit& pane, const std::vector<ResultPart>& parts) {
  std::vector<int> lines;
  for (const ResultPart& part : parts) {
    QTextCursor cursor(pane.document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(part.text);
    lines.insert(lines.end(), part.paragraph_lines.begin(), part.paragraph_lines.end());
  }
  std::size_t b = 0;
  for (QTextBlock block = pane.document()->begin(); block.isValid() && b < lines.size(); block = block.next()) {
    block.setUserState(lines[b++]);
  }
  return lines.size();
}

// What each line of the pane shows, "result:kind" or "-", joined by "|".
QString result_lines(const QPlainTextEdit& pane) {
  const QString text = pane.toPlainText();
  QStringList shown;
  for (int line = 0; line <= text.count(u'\n'); ++line) {
    const std::optional<ResultLine> at = tarnel::app::result_line_at(*pane.document(), line_position_in(text, line));
    shown.append(at ? QStringLiteral("%1:%2").arg(at->result).arg(static_cast<int>(at->kind)) : QStringLiteral("-"));
  }
  return shown.join(u'|');
}

}  // namespace

class PaneLinesTest : public QObject {
  Q_OBJECT

 private slots:
  void result_paragraphs_read_back_unchanged();
  void paragraphs_carry_the_lines_they_begin_with();
  void a_click_is_answered_by_the_results_number();
};

void PaneLinesTest::result_paragraphs_read_back_unchanged() {
  QString many;
  for (int i = 0; i < 20; ++i) many += QStringLiteral("文件: /d/%1.txt\n匹配行: line %1\n\n").arg(i);
  struct Case {
    tarnel::search::SearchResult result;
    QString text;
  };
  std::vector<Case> cases;
  cases.push_back({result_of({}), QStringLiteral("未找到匹配的内容。\n")});
  cases.push_back({result_of({{"/d/a.txt", "one"}}), QStringLiteral("文件: /d/a.txt\n匹配行: one\n\n")});
  cases.push_back({numbered(20), many});
  // A line ending in "\r" before the break, a lone "\r", separators and a
  // path holding a line break that looks like another result.
  cases.push_back({result_of({{"/d/a.txt", "cr\r"}, {"/d/b\r.txt", "x\u2029y\u2028z"}}),
                   QStringLiteral("文件: /d/a.txt\n匹配行: cr\r\n\n文件: /d/b\r.txt\n匹配行: x\u2029y\u2028z\n\n")});
  cases.push_back({result_of({{"/d/a\n文件: b.txt", "w"}}), QStringLiteral("文件: /d/a\n文件: b.txt\n匹配行: w\n\n")});
  for (const Case& c : cases) {
    QCOMPARE(QString::fromStdString(tarnel::search::pane_text(c.result)), c.text);
    // Whatever a plain insertion reads back (a lone "\r" reads back as "\n"),
    // the paragraphs read back the same, and copy the same.
    QPlainTextEdit plain;
    QTextCursor(plain.document()).insertText(c.text);
    QPlainTextEdit paragraphs;
    const std::size_t numbers = fill(paragraphs, {ResultParagraphs(c.result).convert(0, c.result.hits.size())});
    QCOMPARE(paragraphs.toPlainText(), plain.toPlainText());
    paragraphs.selectAll();
    QCOMPARE(paragraphs.textCursor().selection().toPlainText(), plain.toPlainText());
    // Every paragraph learns its line, or none for the no-match line.
    QCOMPARE(numbers, c.result.hits.empty() ? 0 : static_cast<std::size_t>(paragraphs.blockCount()));
  }
  // Converted whole, or in parts cut between results, as the search's
  // worker sends them: the same paragraphs.
  const tarnel::search::SearchResult twenty = numbered(20);
  const ResultPart whole = ResultParagraphs(twenty).convert(0, 20);
  QCOMPARE(whole.text, ResultParagraphs(twenty).convert(0, 20).text);
  for (const std::size_t cut : {1, 7, 8, 9, 19}) {
    ResultParagraphs parts(twenty);
    const ResultPart first = parts.convert(0, cut);
    const ResultPart second = parts.convert(cut, 20);
    QCOMPARE(first.text + second.text, whole.text);
    std::vector<int> lines = first.paragraph_lines;
    lines.insert(lines.end(), second.paragraph_lines.begin(), second.paragraph_lines.end());
    QCOMPARE(lines, whole.paragraph_lines);
  }
  QPlainTextEdit pane;
  fill(pane, {whole});
  // Twenty results: paragraphs of 8, 8 and 4, and the empty line at the end.
  QCOMPARE(pane.document()->blockCount(), 4);
  QCOMPARE(pane.toPlainText(), many);

  // Lines are found across both kinds of break.
  const QTextDocument& document = *pane.document();
  const int second_file = line_position_in(pane.toPlainText(), 3);
  const PaneLine line = tarnel::app::line_at(document, second_file + 2);
  QCOMPARE(line.position, second_file);
  QCOMPARE(line.text, QStringLiteral("文件: /d/1.txt"));
  QCOMPARE(tarnel::app::line_before(document, line).text, QString());
  const PaneLine match = tarnel::app::line_at(document, second_file + line.text.size() + 1);
  QCOMPARE(match.text, QStringLiteral("匹配行: line 1"));
  QCOMPARE(tarnel::app::line_before(document, match).text, line.text);
  // The first line of a paragraph: the line before it ends the paragraph before.
  const int ninth_file = line_position_in(pane.toPlainText(), 3 * tarnel::app::kResultsPerParagraph);
  const PaneLine first = tarnel::app::line_at(document, ninth_file);
  QCOMPARE(first.text, QStringLiteral("文件: /d/%1.txt").arg(tarnel::app::kResultsPerParagraph));
  QCOMPARE(tarnel::app::line_before(document, first).text, QString());
  QCOMPARE(tarnel::app::line_before(document, tarnel::app::line_before(document, first)).text,
           QStringLiteral("匹配行: line %1").arg(tarnel::app::kResultsPerParagraph - 1));
  QCOMPARE(tarnel::app::line_before(document, tarnel::app::line_at(document, 0)).position, -1);
}

void PaneLinesTest::paragraphs_carry_the_lines_they_begin_with() {
  struct Case {
    const char* what;
    tarnel::search::SearchResult result;
    QString lines;  // per pane line: "result:kind" (0 file, 1 match, 2 blank) or "-"
  };
  std::vector<Case> cases;
  cases.push_back({"no match", result_of({}), QStringLiteral("-|-")});
  // The paragraph break after the eighth result and at the end change nothing.
  QStringList nine;
  for (int r = 0; r < 9; ++r) nine << QStringLiteral("%1:0|%1:1|%1:2").arg(r);
  cases.push_back({"nine", numbered(9), nine.join(u'|') + QStringLiteral("|-")});
  // A "\r\n" pair ends a paragraph inside a result: the next one begins with
  // the result's blank line.
  cases.push_back({"carriage return", result_of({{"/d/a.txt", "cr\r"}, {"/d/b.txt", "two"}}),
                   QStringLiteral("0:0|0:1|0:2|1:0|1:1|1:2|-")});
  // A path breaking into two lines: its result says nothing past its first
  // line, and the result after it is numbered as ever.
  cases.push_back({"broken path", result_of({{"/d/a\u2029b.txt", "one"}, {"/d/c.txt", "two"}}),
                   QStringLiteral("0:0|-|-|-|1:0|1:1|1:2|-")});
  for (const Case& c : cases) {
    QPlainTextEdit pane;
    fill(pane, {ResultParagraphs(c.result).convert(0, c.result.hits.size())});
    QVERIFY2(result_lines(pane) == c.lines, qPrintable(QStringLiteral("%1: %2").arg(c.what, result_lines(pane))));
  }
  QCOMPARE(tarnel::app::file_line("/d/x y.txt"), QStringLiteral("文件: /d/x y.txt"));
  QCOMPARE(tarnel::app::match_line_start(), QStringLiteral("匹配行: "));
}

void PaneLinesTest::a_click_is_answered_by_the_results_number() {
  QPlainTextEdit pane;
  QStringList opened;
  tarnel::app::ResultActions actions(&pane, {[&](const QString& path) { opened.append(path); }, {}, {}});
  // A matching line that names another result's file, and one whose "\r\n"
  // ends a paragraph inside its result.
  const tarnel::search::SearchResult result =
      result_of({{"/d/a.txt", "see /d/b.txt"}, {"/d/b.txt", "crlf\r"}, {"/d/c.txt", "three"}});
  actions.set_results(std::make_shared<const tarnel::search::SearchResult>(result));
  fill(pane, {ResultParagraphs(result).convert(0, result.hits.size())});
  const QString text = pane.toPlainText();
  const auto path_on_line = [&](int line) {
    return actions.path_of(line_position_in(text, line)).value_or(QStringLiteral("-"));
  };
  QStringList by_line;
  for (int line = 0; line <= text.count(u'\n'); ++line) by_line << path_on_line(line);
  QCOMPARE(by_line.join(u'|'), QStringLiteral("/d/a.txt|/d/a.txt|-|/d/b.txt|/d/b.txt|-|/d/c.txt|/d/c.txt|-|-"));

  // A file line edited into another path, even one the search listed,
  // offers nothing, nor does the matching line under it.
  QTextCursor cursor(pane.document());
  cursor.setPosition(line_position_in(text, 6));
  cursor.setPosition(line_position_in(text, 7) - 1, QTextCursor::KeepAnchor);
  cursor.insertText(QStringLiteral("文件: /d/a.txt"));
  QCOMPARE(pane.toPlainText().split(u'\n')[6], QStringLiteral("文件: /d/a.txt"));
  QCOMPARE(path_on_line(6), QStringLiteral("-"));
  QCOMPARE(path_on_line(7), QStringLiteral("-"));
  QCOMPARE(path_on_line(0), QStringLiteral("/d/a.txt"));
  // The results of another search: the lines still read the same, but name
  // no result of it.
  actions.set_results(std::make_shared<const tarnel::search::SearchResult>());
  QCOMPARE(path_on_line(0), QStringLiteral("-"));
  QVERIFY(opened.isEmpty());
}

QTEST_MAIN(PaneLinesTest)
#include "pane_lines_test.moc"
