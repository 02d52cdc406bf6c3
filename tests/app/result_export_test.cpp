// 导出结果…: both formats for awkward results, read back (the CSV by a
// reader of the format written here, independent of the writer) and
// compared; and writing, which either completes or leaves the file that was
// there as it was.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#endif

#include "app/result_export.h"
#include "search/keyword_search.h"

using tarnel::app::ExportFormat;
using tarnel::app::ExportTarget;
using tarnel::index::FileRecord;
using tarnel::search::SearchResult;

namespace {

// Each test makes its records in memory, searches them for a real result and checks what the
// exporter turns that result into. The first two tests stay in memory: exported() gathers the
// pieces into one string, and read_csv() turns CSV bytes back into rows to compare with the hits.
// The last two go through write_export() and then look at the target file and at everything else
// in its temporary folder. The tests share no state, so they can run alone or in any order.
SearchResult search(const std::vector<FileRecord>& records, std::string_view keyword) {
  tarnel::index::FileIndex index;
  index.replace(tarnel::index::RecordBatch(records));
  // The index is gone once this returns, yet callers go on to read hit.record and hit.line, so
  // they rely on the result keeping the records alive.
  return tarnel::search::search_records(index.snapshot(), keyword, {});
}

std::string exported(const SearchResult& result, ExportFormat format, bool crlf, std::size_t* pieces = nullptr) {
  std::string out;
  std::size_t calls = 0;
  const bool whole = tarnel::app::export_bytes(result, format, crlf, [&](std::string_view bytes) {
    out.append(bytes);
    ++calls;
    return true;
  });
  // QVERIFY returns from the enclosing function without a value, so it cannot be used in a helper
  // that returns a string; qFatal ends the run instead.
  if (!whole) qFatal("the export stopped by itself");
  if (pieces != nullptr) *pieces = calls;
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

// RFC 4180: fields split at commas, rows at CRLF; a field in double quotes
// may hold commas, CR, LF and doubled quotes. Anything else is malformed and
// gives no rows at all.
Rows read_csv(std::string_view csv) {
  Rows rows;
  std::vector<std::string> row;
  std::string field;
  std::size_t i = 0;
  while (i < csv.size()) {
    if (csv[i] == '"') {
      // Starts after the opening quote and ends just past the closing one. A doubled quote gives
      // one: "a""b" is read as a"b. Input that ends before the closing quote is malformed.
      for (++i;; ++i) {
        if (i >= csv.size()) return {};
        if (csv[i] == '"') {
          if (i + 1 < csv.size() && csv[i + 1] == '"') {
            field.push_back('"');
            ++i;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(csv[i]);
      }
    } else {
      while (i < csv.size() && csv[i] != ',' && csv[i] != '\r' && csv[i] != '\n' && csv[i] != '"') {
        field.push_back(csv[i++]);
      }
    }
    row.push_back(std::move(field));
    // A moved-from string has no promised content, so it is cleared before the next field is added
    // to it.
    field.clear();
    if (i < csv.size() && csv[i] == ',') {
      ++i;
      continue;
    }
    // Catches the malformed cases left over: text after a closing quote, a quote inside an
    // unquoted field, a lone CR or LF, and a last row without its CRLF.
    if (csv.substr(i, 2) != "\r\n") return {};
    i += 2;
    rows.push_back(std::move(row));
    row.clear();
  }
  return rows;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Adds a CR before each LF and leaves other CRs alone, so "old\rmac\n" becomes "old\rmac\r\n".
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

QByteArray read_all(const QString& path) {
  QFile file(path);
  // The marker makes a missing file fail the comparison visibly, where empty bytes could pass for
  // an empty file.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

}  // namespace

class ResultExportTest : public QObject {
  Q_OBJECT

 private slots:
  void both_formats_read_back_as_the_result();
  void large_results_go_out_in_pieces();
  void written_file_is_the_export();
  void a_file_that_cannot_be_written_changes_nothing();
};

void ResultExportTest::both_formats_read_back_as_the_result() {
  // Each repeat is 24 bytes but 14 characters, so 125 repeats reach 3000 bytes and give 1750
  // characters, well past the cut at 520.
  std::string long_line;
  while (long_line.size() < 3000) long_line += "很长的一行 keyword ";
  struct Case {
    const char* what;
    std::vector<FileRecord> records;
    std::string keyword;
  };
  const std::vector<Case> cases = {
      {"a comma, a quote and a Chinese name",
       {{"/d/报告, \"最终\".txt", "first\nthe Keyword line\n"}, {"/d/plain.txt", "a KEYWORD, with \"quotes\""}},
       "keyword"},
      {"no hit", {{"/d/a.txt", "nothing"}}, "keyword"},
      {"an empty set", {}, "keyword"},
      {"a line cut at 520 characters", {{"/d/long.txt", long_line}}, "keyword"},
      {"a carriage return inside a line", {{"/d/cr.txt", "old\rmac keyword\r line"}}, "keyword"},
      {"a line break inside a path", {{"/d/two\nlines.txt", "keyword"}}, "keyword"},
      {"a line that begins like a formula", {{"/d/f.txt", "=SUM(A1) keyword"}}, "keyword"},
  };
  for (const Case& c : cases) {
    const SearchResult result = search(c.records, c.keyword);
    const std::string pane = tarnel::search::pane_text(result);
    for (const bool crlf : {false, true}) {
      const std::string text = exported(result, ExportFormat::text, crlf);
      QVERIFY2(text.starts_with("\xEF\xBB\xBF"), c.what);
      // The three bytes skipped are the UTF-8 byte order mark; after it the text export must equal
      // the pane's text, apart from the line ends.
      QVERIFY2(text.substr(3) == (crlf ? with_crlf(pane) : pane), c.what);
    }
    // The same bytes whatever the text's line ends.
    const std::string csv = exported(result, ExportFormat::csv, false);
    QVERIFY2(csv == exported(result, ExportFormat::csv, true), c.what);
    QVERIFY2(csv.starts_with("\xEF\xBB\xBF"), c.what);
    // The header row is expected even without hits. It also means that the empty Rows read_csv()
    // gives for malformed input can never match.
    Rows expected{{"路径", "匹配行"}};
    for (const tarnel::search::SearchHit& hit : result.hits) expected.push_back({hit.record->path, std::string(hit.line)});
    QVERIFY2(read_csv(csv.substr(3)) == expected, c.what);
  }
  // The cut line is the pane's: 520 characters.
  const SearchResult cut = search({{"/d/long.txt", long_line}}, "keyword");
  // Row 0 is the header and field 0 the path, so [1][1] is the first hit's line. It is measured as
  // a QString because std::string would count bytes; these characters take one UTF-16 unit each.
  QCOMPARE(QString::fromStdString(read_csv(exported(cut, ExportFormat::csv, false).substr(3))[1][1]).size(), 520);
}

void ResultExportTest::large_results_go_out_in_pieces() {
  std::vector<FileRecord> records;
  // Unquoted CSV rows have 26 fixed bytes each, 780,000 in all, plus 277,780 for the digits
  // written twice: 1,057,780 bytes. That is barely above the 1,048,576 checked below, so fewer or
  // shorter records would fail the test.
  for (int i = 0; i < 30000; ++i) records.push_back({"/corpus/" + std::to_string(i) + ".txt", "the needle " + std::to_string(i)});
  const SearchResult result = search(records, "needle");
  for (const ExportFormat format : {ExportFormat::text, ExportFormat::csv}) {
    std::size_t pieces = 0;
    const std::string whole = exported(result, format, false, &pieces);
    QVERIFY(pieces > 1);
    QVERIFY(whole.size() > (std::size_t{1} << 20));
    if (format == ExportFormat::csv) QCOMPARE(read_csv(whole.substr(3)).size(), result.hits.size() + 1);
    // A writer that fails stops the export at its first piece.
    std::size_t calls = 0;
    // The comma expression counts the call and then refuses the piece; a second call would show up
    // as a count of 2.
    QVERIFY(!tarnel::app::export_bytes(result, format, false, [&calls](std::string_view) { return ++calls, false; }));
    QCOMPARE(calls, std::size_t{1});
  }
}

void ResultExportTest::written_file_is_the_export() {
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  const SearchResult result = search({{"/d/甲.txt", "keyword 一"}, {"/d/乙,\".txt", "KEYWORD 二"}}, "keyword");
#ifdef _WIN32
  // write_export() is given no choice of line ends, so the expected bytes have to follow the
  // platform.
  constexpr bool kCrlf = true;
#else
  constexpr bool kCrlf = false;
#endif
  for (const ExportFormat format : {ExportFormat::text, ExportFormat::csv}) {
    const QString path = folder.filePath(format == ExportFormat::csv ? QStringLiteral("结果 1.csv") : QStringLiteral("结果 1.txt"));
    // Over a file already there, longer than the export.
    {
      // The inner block closes the old file before the export replaces it. Its 100,000 bytes would
      // leave a visible tail if it were only overwritten from the start.
      QFile old(path);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write(QByteArray(100000, 'o'));
    }
    QVERIFY(tarnel::app::write_export(result, {path, format}).has_value());
    QCOMPARE(read_all(path), QByteArray::fromStdString(exported(result, format, kCrlf)));
  }
  // Nothing left beside them.
  QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void ResultExportTest::a_file_that_cannot_be_written_changes_nothing() {
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  const SearchResult result = search({{"/d/a.txt", "keyword"}}, "keyword");
  QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("a folder")));
  {
    QFile file(folder.filePath(QStringLiteral("a file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("kept");
  }
  const QStringList before = QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  // Three ways to fail: the parent folder is missing, the target is itself a folder, and the
  // parent is a file.
  for (const QString& name : {QStringLiteral("no such folder/x.csv"), QStringLiteral("a folder"),
                              QStringLiteral("a file/x.txt")}) {
    const auto written = tarnel::app::write_export(result, {folder.filePath(name), ExportFormat::csv});
    QVERIFY2(!written.has_value(), qPrintable(name));
    QVERIFY2(written.error().startsWith(QStringLiteral("无法写入 ") + QDir::toNativeSeparators(folder.filePath(name))),
             qPrintable(written.error()));
  }
  QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
  QCOMPARE(read_all(folder.filePath(QStringLiteral("a file"))), QByteArray("kept"));

#ifdef __linux__
  // The disk filling up halfway through, over a file already there: a limit
  // on the size of files this process writes (which holds for root too).
  std::vector<FileRecord> records;
  // With 20,000 hits, four bytes for each already exceed the 65,536 allowed below, so the write
  // must fail partway.
  for (int i = 0; i < 20000; ++i) records.push_back({"/corpus/" + std::to_string(i) + ".txt", "keyword " + std::to_string(i)});
  const SearchResult large = search(records, "keyword");
  const QString kept = folder.filePath(QStringLiteral("a file"));
  // By default this signal kills the process when the limit is passed. Ignored, it lets the write
  // fail with an error that write_export() can report.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  QVERIFY(getrlimit(RLIMIT_FSIZE, &old_limit) == 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered, since an unprivileged process can raise it again up to the
  // unchanged hard limit.
  small.rlim_cur = 64 * 1024;
  QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
  const auto written = tarnel::app::write_export(large, {kept, ExportFormat::text});
  // Restored before any check, because a failing QVERIFY returns at once and would leave the limit
  // on for the rest of the run.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, SIG_DFL);
  QVERIFY(!written.has_value());
  QVERIFY2(written.error().startsWith(QStringLiteral("无法写入 ")), qPrintable(written.error()));
  QCOMPARE(read_all(kept), QByteArray("kept"));
  QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
#endif
}

QTEST_MAIN(ResultExportTest)
#include "result_export_test.moc"
