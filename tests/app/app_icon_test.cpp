// The program's icon: every drawn size is built into the program and drawn,
// and a window shows it once the application has it, as main() sets it.
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QTest>
#include <QWindow>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/app_icon.h"
#include "app/text_search_app.h"

class AppIconTest : public QObject {
  Q_OBJECT

 private slots:
  void every_size_is_built_in_and_drawn();
  void the_window_shows_it();
};

void AppIconTest::every_size_is_built_in_and_drawn() {
  const QIcon icon = tarnel::app::application_icon();
  QVERIFY(!icon.isNull());
  for (const int size : tarnel::app::kIconSizes) {
    const QByteArray what = "size " + QByteArray::number(size);
    QVERIFY2(icon.availableSizes().contains(QSize(size, size)), what);
    // The file of that size, not a neighbour scaled to it.
    const QImage image(QStringLiteral(":/icons/%1/tarnel-text-search.png").arg(size));
    QVERIFY2(image.size() == QSize(size, size), what);
    // The page is opaque; the corners beside it are not.
    QVERIFY2(qAlpha(image.pixel(size * 3 / 8, size / 2)) == 255, what);
    QVERIFY2(qAlpha(image.pixel(0, size - 1)) == 0, what);
    QVERIFY2(qAlpha(image.pixel(size - 1, 0)) == 0, what);
  }
}

void AppIconTest::the_window_shows_it() {
  QApplication::setWindowIcon(tarnel::app::application_icon());
  QMainWindow root;
  tarnel::app::TextSearchApp app(&root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  const QIcon shown = root.windowHandle()->icon();
  QVERIFY(!shown.isNull());
  // At 16 pixels, the drawing of that size as it is.
  const QImage drawn(QStringLiteral(":/icons/16/tarnel-text-search.png"));
  QVERIFY(!drawn.isNull());
  const auto premultiplied = [](const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); };
  QCOMPARE(premultiplied(shown.pixmap(QSize(16, 16)).toImage()), premultiplied(drawn));
#ifdef _WIN32
  // What the taskbar and the title bar take: the native window's own icons.
  const HWND window = reinterpret_cast<HWND>(root.winId());
  QVERIFY(SendMessageW(window, WM_GETICON, ICON_SMALL, 0) != 0);
  QVERIFY(SendMessageW(window, WM_GETICON, ICON_BIG, 0) != 0);
#endif
}

QTEST_MAIN(AppIconTest)
#include "app_icon_test.moc"
