#include <QtTest>

#include "main_window/qt/application_title.h"

class ApplicationTitleTest : public QObject {
  Q_OBJECT

 private slots:
  void title_data() {
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("title");
    QTest::newRow("lower-case name stays lower-case") << "/usr/bin/quellmark"
                                                      << "quellmark";
    QTest::newRow("cut before the first full stop") << "MYTOOL.V2.EXE"
                                                    << "Mytool";
    QTest::newRow("single letter") << "/tmp/a.b.c.exe"
                                   << "a";
    QTest::newRow("folder with a dot is dropped") << "/opt/v1.2/Tool"
                                                  << "Tool";
    QTest::newRow("first letter kept as it is") << "xY-Z"
                                                << "xy-z";
    QTest::newRow("name starting with a dot") << "/x/.hidden"
                                              << "";
    QTest::newRow("non-ASCII lowered too") << "ÄÖÜ.bin"
                                           << "Äöü";
  }
  void title() {
    QFETCH(QString, executable);
    QFETCH(QString, title);
    QCOMPARE(main_window::qt::ApplicationTitle(executable), title);
  }
};

// Creates no application object, so the tested function has to work without one.
QTEST_APPLESS_MAIN(ApplicationTitleTest)
#include "application_title_test.moc"
