// The preview's parts under offscreen Qt: the text view that lays out only
// what is in view, and the hits counted beside the window thread.
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>

#include <string>
#include <vector>

#include "app/held_text.h"
#include "app/preview_hits.h"
#include "app/text_view.h"
#include "reference_occurrences.h"
#include "search/keyword_occurrences.h"

using tarnel::app::HeldText;
using tarnel::app::PreviewHits;
using tarnel::app::TextView;
using tarnel::search::ByteRange;
using tarnel::search::KeywordOccurrences;

namespace {

// A view of `width` x `height` pixels showing `text`.
struct ShownView {
  explicit ShownView(std::string_view text, QSize size = {420, 200}) {
    view.resize(size);
    view.set_text(text);
    view.show();
  }
  TextView view;
};

std::vector<ByteRange> all_occurrences(std::string_view text, std::string_view keyword) {
  std::vector<ByteRange> found;
  KeywordOccurrences(keyword).visit(text, 0, KeywordOccurrences::npos, [&found](const ByteRange& range) {
    found.push_back(range);
    return true;
  });
  return found;
}

// A held text of its own: one record in a snapshot.
HeldText held(std::string text) {
  tarnel::index::FileIndex index;
  index.replace({{"/d/held.txt", std::move(text)}});
  const tarnel::index::IndexSnapshot snapshot = index.snapshot();
  return {snapshot, snapshot.records().front()};
}

}  // namespace

class TextViewTest : public QObject {
  Q_OBJECT

 private slots:
  void rows_cover_the_text_in_order_both_ways();
  void selecting_far_away_brings_it_into_view();
  void scroll_bar_jumps_by_bytes();
  void marks_and_copy();
  void hits_are_counted_and_found_again_from_checkpoints();
  void stepping_wraps_once_counted();
  void a_new_start_drops_the_old_count();
};

// Row by row to the end and back, the tops of the view go through the text
// in order and come back through the same places, and the views' bytes meet
// end to end: every way the text is cut into pieces (lines, long lines cut
// at every 4,096 bytes, characters straddling such a cut) is laid out whole.
void TextViewTest::rows_cover_the_text_in_order_both_ways() {
  std::vector<std::string> texts = {"", "\n", "\n\n", "one line", "one line\n", "a\r\nb\tc\x01"};
  for (const std::size_t size : {4095, 4096, 4097, 8191, 8193}) {
    texts.push_back(std::string(size, 'x'));
    texts.push_back(std::string(size, 'x') + "\n");
  }
  // 3-byte characters across every offset of the 4,096-byte cut.
  for (int shift = 0; shift < 3; ++shift) {
    std::string text(static_cast<std::size_t>(shift), 'a');
    while (text.size() < 9000) text += "明";
    texts.push_back(text);
  }
  std::string mixed;
  for (int i = 0; i < 60; ++i) mixed += std::string(static_cast<std::size_t>(i * 97 % 700), 'w') + " 词 words\n";
  mixed += std::string(20000, 'y');
  texts.push_back(mixed);

  for (const std::string& text : texts) {
    ShownView shown(text);
    TextView& view = shown.view;
    std::vector<std::size_t> tops{view.in_view().begin};
    QCOMPARE(tops.front(), std::size_t{0});
    for (int guard = 0; guard < 100000; ++guard) {
      view.scroll_rows(1);
      if (view.in_view().begin == tops.back()) break;
      QVERIFY2(view.in_view().begin > tops.back(), qPrintable(QString::number(text.size())));
      tops.push_back(view.in_view().begin);
    }
    // At the end, the text's last byte is in view.
    QCOMPARE(view.in_view().end, text.size());
    std::vector<std::size_t> back{tops.back()};
    while (view.in_view().begin > 0) {
      view.scroll_rows(-1);
      back.push_back(view.in_view().begin);
    }
    std::reverse(back.begin(), back.end());
    QCOMPARE(back, tops);
  }
}

void TextViewTest::selecting_far_away_brings_it_into_view() {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "line " + std::to_string(i) + "\n";
  ShownView shown(text);
  TextView& view = shown.view;
  const std::size_t far = text.find("line 41234\n");
  const ByteRange range{far + 5, far + 10};
  view.select(range);
  QCOMPARE(view.selection(), range);
  QCOMPARE(view.selected_text(), QStringLiteral("41234"));
  const ByteRange in_view = view.in_view();
  QVERIFY(in_view.begin <= range.begin && range.end <= in_view.end);
  // A third of the way down, not at the edge.
  QVERIFY(in_view.begin < far);
  // Already in view: the view stays where it is.
  view.select({range.begin + 6, range.end + 6});
  QCOMPARE(view.in_view().begin, in_view.begin);
}

void TextViewTest::scroll_bar_jumps_by_bytes() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "row " + std::to_string(i) + " of the long text\n";
  ShownView shown(text);
  TextView& view = shown.view;
  QScrollBar* bar = view.verticalScrollBar();
  bar->setValue(bar->maximum());
  QCOMPARE(view.in_view().end, text.size());
  // The middle of the bar is the middle of the text: its row at the top.
  bar->setValue(static_cast<int>(text.size() / 2));
  const std::size_t middle_row = text.rfind('\n', text.size() / 2 - 1) + 1;
  QCOMPARE(view.in_view().begin, middle_row);
  QTest::keyClick(&view, Qt::Key_Home);
  QCOMPARE(view.in_view().begin, std::size_t{0});
  QCOMPARE(bar->value(), 0);
  QTest::keyClick(&view, Qt::Key_PageDown);
  QVERIFY(view.in_view().begin > 0);
  QCOMPARE(bar->value(), static_cast<int>(view.in_view().begin));
}

void TextViewTest::marks_and_copy() {
  const std::string text = "İSTANBUL and istanbul\nSTRAẞE, straße, STRASSE\nΟΔΟΣ ΣΑΣ οδος\n";
  ShownView shown(text, {700, 300});
  TextView& view = shown.view;
  for (const std::string keyword : {"istanbul", "İstanbul", "i\u0307", "straße", "ẞ", "οδος", "σας"}) {
    view.set_marks([&text, keyword](std::size_t begin, std::size_t end) {
      return KeywordOccurrences(keyword).within(text, begin, end);
    });
    const std::vector<ByteRange> expected = tarnel::search::testing::reference_occurrences(text, keyword);
    QVERIFY2(!expected.empty(), keyword.c_str());
    QVERIFY2(view.marks_in_view() == expected, keyword.c_str());
  }
  view.select({0, 9});  // İ is two bytes
  view.setFocus();
  QTest::keySequence(&view, QKeySequence::Copy);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("İSTANBUL"));
}

// A text with dense runs of hits and hits far apart: every hit found again
// from the checkpoints is the one the whole count met.
void check_found_again(const std::string& text, const std::string& keyword) {
  PreviewHits hits;
  hits.start(held(text), keyword);
  QTRY_VERIFY_WITH_TIMEOUT(hits.counted(), 30000);
  const std::vector<ByteRange> expected = all_occurrences(text, keyword);
  QCOMPARE(hits.found(), expected.size());
  QCOMPARE(hits.current(), std::optional<std::size_t>(0));
  QCOMPARE(hits.current_range(), expected.front());
  for (std::size_t i = 0; i < expected.size(); i += (i % 997 == 0 ? 1 : 13)) {
    QVERIFY2(hits.range_of(i) == expected[i], qPrintable(QString::number(i)));
  }
  QCOMPARE(hits.range_of(expected.size() - 1), expected.back());
}

void TextViewTest::hits_are_counted_and_found_again_from_checkpoints() {
  std::string text;
  for (int run = 0; run < 6; ++run) {
    for (int i = 0; i < 700; ++i) text += "needle " + std::to_string(i) + " NEEDLE\n";
    text += std::string(150000 + static_cast<std::size_t>(run) * 7, '.') + "\n";
  }
  check_found_again(text, "needle");
  if (QTest::currentTestFailed()) return;
  // One line of 3 MiB with a match every 100 KiB.
  std::string long_line;
  while (long_line.size() < (std::size_t{3} << 20)) long_line += std::string(102400, 'z') + "Needle";
  check_found_again(long_line, "NEEDLE");
}

void TextViewTest::stepping_wraps_once_counted() {
  PreviewHits hits;
  hits.start(held("a x\nb x\nc x\n"), "X");
  QTRY_VERIFY(hits.counted());
  QCOMPARE(hits.found(), std::size_t{3});
  QCOMPARE(hits.current_range(), (ByteRange{2, 3}));
  const std::vector<std::size_t> forward{1, 2, 0, 1};
  for (const std::size_t expected : forward) {
    QVERIFY(hits.step(true));
    QCOMPARE(hits.current(), std::optional<std::size_t>(expected));
  }
  QVERIFY(hits.step(false));
  QVERIFY(hits.step(false));
  QCOMPARE(hits.current(), std::optional<std::size_t>(2));
  QCOMPARE(hits.current_range(), (ByteRange{10, 11}));

  // No hits, or no keyword: nowhere to go.
  hits.start(held("nothing"), "x");
  QTRY_VERIFY(hits.counted());
  QCOMPARE(hits.found(), std::size_t{0});
  QVERIFY(!hits.step(true));
  hits.start(held("x"), "");
  QVERIFY(hits.counted());
  QVERIFY(!hits.current().has_value());
}

void TextViewTest::a_new_start_drops_the_old_count() {
  std::string text;
  for (int i = 0; i < 400000; ++i) text += "alpha beta\n";
  text += "gamma\n";
  PreviewHits hits;
  hits.start(held(text), "alpha");
  hits.start(held(text), "gamma");
  QTRY_VERIFY_WITH_TIMEOUT(hits.counted(), 30000);
  // Whatever the first count had sent is dropped on arrival.
  QTest::qWait(200);
  QCOMPARE(hits.found(), std::size_t{1});
  QCOMPARE(hits.current_range(), (ByteRange{text.size() - 6, text.size() - 1}));
}

QTEST_MAIN(TextViewTest)
#include "text_view_test.moc"
