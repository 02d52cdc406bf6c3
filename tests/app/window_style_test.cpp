// The window's theme: Qt's windowsvista style where the platform offers it
// (the Windows build, under Wine too), the toolkit's default elsewhere.
#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include "app/window_style.h"

class WindowStyleTest : public QObject {
  Q_OBJECT

 private slots:
  void vista_where_offered_else_the_default();
};

void WindowStyleTest::vista_where_offered_else_the_default() {
  const QString before = QApplication::style()->name();
  tarnel::app::select_theme();
#ifdef _WIN32
  QVERIFY(QStyleFactory::keys().contains(QStringLiteral("windowsvista"), Qt::CaseInsensitive));
  QCOMPARE(QApplication::style()->name(), QStringLiteral("windowsvista"));
#else
  QVERIFY(!QStyleFactory::keys().contains(QStringLiteral("windowsvista"), Qt::CaseInsensitive));
  QCOMPARE(QApplication::style()->name(), before);
#endif
}

QTEST_MAIN(WindowStyleTest)
#include "window_style_test.moc"
