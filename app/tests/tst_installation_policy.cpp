/*
 * Builds a small tree of files, folders and symbolic links once, then runs one table of cases
 * through the installation check. A row gives a bundle path, the list of accepted folders and the
 * expected answer; the test turns both kinds of path into absolute ones before it calls
 * isSupported. The rows pin down that a bundle must lie below a listed folder, at whatever depth,
 * after links and parent components have been resolved.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "integration/installation_policy.h"

using tando::app::InstallationPolicy::isSupported;

// Paths in the rows are relative to a temporary folder that holds:
//   opt/app, opt/sub/app, optional/app, home/Applications/app, elsewhere/app
//   link-into-opt -> opt/app            opt/link-out -> elsewhere/app
//   opt-link -> opt                     dangling -> missing
class TestInstallationPolicy : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void rule_data();
    void rule();

  private:
    // An absolute path passes through unchanged, which lets a row name the real root folder "/".
    // The text is joined without tidying, so trailing or doubled separators and ".." reach the
    // check as written in the row.
    QString at(const QString& relative) const {
        return relative.startsWith(u'/') ? relative : root_.path() + u'/' + relative;
    }

    QTemporaryDir root_;
};

void TestInstallationPolicy::initTestCase() {
    QDir root(root_.path());
    for (const char* folder :
         {"opt/app", "opt/sub/app", "optional/app", "home/Applications/app", "elsewhere/app"}) {
        QVERIFY(root.mkpath(folder));
    }
    QVERIFY(QFile::link(at("opt/app"), at("link-into-opt")));
    QVERIFY(QFile::link(at("elsewhere/app"), at("opt/link-out")));
    QVERIFY(QFile::link(at("opt"), at("opt-link")));
    // A symbolic link can be created without its target; nothing here creates "missing", so this
    // link stays dangling.
    QVERIFY(QFile::link(at("missing"), at("dangling")));
}

void TestInstallationPolicy::rule_data() {
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("supported");

    const QStringList both{"opt", "home/Applications"};
    QTest::newRow("local folder") << "opt/app" << both << true;
    QTest::newRow("user folder") << "home/Applications/app" << both << true;
    QTest::newRow("sub-folder") << "opt/sub/app" << both << true;
    QTest::newRow("the folder itself") << "opt" << both << false;
    QTest::newRow("the user folder itself") << "home/Applications" << both << false;
    QTest::newRow("the folder itself with a trailing separator") << "opt/" << both << false;
    QTest::newRow("the folder itself through a link") << "opt-link" << both << false;
    // The text "optional/app" begins with "opt", so comparing bare prefixes without a separator
    // would wrongly accept it.
    QTest::newRow("sibling with a shared prefix") << "optional/app" << both << false;
    QTest::newRow("folder with a trailing separator") << "opt/app" << QStringList{"opt/"} << true;
    QTest::newRow("elsewhere") << "elsewhere/app" << both << false;
    QTest::newRow("empty list") << "opt/app" << QStringList{} << false;
    QTest::newRow("parent components into the folder") << "optional/../opt/app" << both << true;
    // The reverse trap of the row above: the text starts with "opt/" but resolves to optional/app.
    QTest::newRow("parent components out of the folder") << "opt/../optional/app" << both << false;
    QTest::newRow("doubled separators") << "opt//sub///app" << both << true;
    QTest::newRow("link that points into the folder") << "link-into-opt" << both << true;
    // The link's own place does not count, only its target: opt/link-out resolves to
    // elsewhere/app.
    QTest::newRow("link in the folder that points elsewhere") << "opt/link-out" << both << false;
    QTest::newRow("folder reached through a link") << "opt/app" << QStringList{"opt-link"} << true;
    QTest::newRow("bundle and folder both through links")
        << "opt-link/sub/app" << QStringList{"opt-link"} << true;
    QTest::newRow("dangling link stays where it is") << "dangling" << both << false;
    QTest::newRow("second folder of the list")
        << "home/Applications/app" << QStringList{"elsewhere/x", "home/Applications"} << true;
    QTest::newRow("case differs") << "opt/app" << QStringList{"OPT"} << false;
    // The root already ends in a separator, so adding another before comparing would look for "//"
    // and miss.
    QTest::newRow("root folder") << "opt/app" << QStringList{"/"} << true;
}

void TestInstallationPolicy::rule() {
    QFETCH(QString, bundle);
    QFETCH(QStringList, folders);
    QFETCH(bool, supported);

    QStringList absoluteFolders;
    for (const QString& folder : folders) {
        absoluteFolders.append(at(folder));
    }
    QCOMPARE(isSupported(at(bundle), absoluteFolders), supported);
}

QTEST_GUILESS_MAIN(TestInstallationPolicy)
#include "tst_installation_policy.moc"
