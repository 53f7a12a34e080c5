/*
 * Checks the rule that the app may run only from below an Applications folder or with the switch
 * that lifts this, and what a refusal does: one alert, an optional opening of the folder, one log
 * line and a quit. A temporary tree stands for the real folders, and fakes record each effect.
 * Every test sets the bundle path, builds a check through makeCheck() and then reads the fakes.
 * The check works on the fixture's own fakes, so changes made after it is built still reach it.
 */
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "fakes.h"
#include "integration/applications_folder_check.h"

using namespace tando::app;
using namespace tando::app::test;

class TestApplicationsFolderCheck : public QObject {
    Q_OBJECT

  private slots:
    void init();

    void check_data();
    void check();
    void refusalAlert();
    void judgedAfreshEachTime();

  private:
    ApplicationsFolderCheck makeCheck(bool allowOutsideApplications);

    // Kept for the whole run, so its folders are shared by all tests and rows.
    QTemporaryDir root_;
    FakeBundle bundle_;
    FakeApplicationFolders folders_;
    FakeAlerts alerts_;
    RecordingLog log_;
    // Counts calls of the quit callback, which stands in for really leaving the program.
    int quits_ = 0;
};

// The bundle path is not reset here, so each test has to set its own. mkpath also succeeds when
// the folder already exists, which it does from the second call on.
void TestApplicationsFolderCheck::init() {
    QVERIFY(QDir(root_.path()).mkpath("opt/tando-camera-helper"));
    QVERIFY(QDir(root_.path()).mkpath("home/Applications"));
    QVERIFY(QDir(root_.path()).mkpath("Downloads/tando-camera-helper"));
    folders_ = FakeApplicationFolders{};
    // The order matters: the system-wide folder comes first, and it is the one a refusal opens.
    folders_.directories = {root_.path() + "/opt", root_.path() + "/home/Applications"};
    alerts_ = FakeAlerts{};
    log_.lines.clear();
    quits_ = 0;
}

// The result refers to the members of this fixture and its callback captures this, so it must not
// outlive the test object.
ApplicationsFolderCheck TestApplicationsFolderCheck::makeCheck(bool allowOutsideApplications) {
    return ApplicationsFolderCheck({bundle_, folders_, alerts_, log_, [this] { ++quits_; }},
                                   allowOutsideApplications);
}

void TestApplicationsFolderCheck::check_data() {
    QTest::addColumn<QString>("bundle");  // below the temporary folder
    QTest::addColumn<bool>("allowOutside");
    QTest::addColumn<bool>("withFolders");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<QStringList>("opened");  // below the temporary folder

    QTest::newRow("in the system-wide folder")
        << "opt/tando-camera-helper" << false << true << "" << true << QStringList{};
    QTest::newRow("outside with the switch")
        << "Downloads/tando-camera-helper" << true << true << "" << true << QStringList{};
    // The switch is enough by itself: the check passes even when the system reports no
    // Applications folder at all.
    QTest::newRow("switch without any folder")
        << "Downloads/tando-camera-helper" << true << false << "" << true << QStringList{};
    QTest::newRow("outside, quit")
        << "Downloads/tando-camera-helper" << false << true << "Quit" << false << QStringList{};
    // Two folders are known but one is opened, the first in the list. Choosing this button still
    // ends in a quit, just like the other one.
    QTest::newRow("outside, open the folder")
        << "Downloads/tando-camera-helper" << false << true << "Open Applications Folder" << false
        << QStringList{"opt"};
    // With no folder to open the choice opens nothing, but the launch is still refused and the
    // program still quits.
    QTest::newRow("outside, open with no folder known")
        << "Downloads/tando-camera-helper" << false << false << "Open Applications Folder" << false
        << QStringList{};
    // The dot in the path must come back unchanged in the log line, so the check has to log the
    // path as reported and not a tidied form.
    QTest::newRow("reported path kept as given")
        << "Downloads/./tando-camera-helper" << false << true << "Quit" << false << QStringList{};
}

void TestApplicationsFolderCheck::check() {
    QFETCH(QString, bundle);
    QFETCH(bool, allowOutside);
    QFETCH(bool, withFolders);
    QFETCH(QString, answer);
    QFETCH(bool, supported);
    QFETCH(QStringList, opened);

    bundle_.path = root_.path() + '/' + bundle;
    if (!withFolders) {
        folders_.directories.clear();
    }
    alerts_.answers = {answer};
    ApplicationsFolderCheck check = makeCheck(allowOutside);

    // Asked first on purpose: the counts below cover both calls, so they hold only if this query
    // shows no alert, logs nothing and does not quit. For "outside, quit" they are 1 alert, 1 quit
    // and 1 log line.
    QCOMPARE(check.isSupported(), supported);
    QCOMPARE(check.requireApplicationsFolder(), supported);

    QCOMPARE(alerts_.shown.size(), supported ? 0 : 1);
    QCOMPARE(quits_, supported ? 0 : 1);
    QStringList expectedOpened;
    for (const QString& folder : opened) {
        expectedOpened.append(root_.path() + '/' + folder);
    }
    QCOMPARE(folders_.opened, expectedOpened);
    QCOMPARE(log_.lines, supported ? QStringList{}
                                   : QStringList{"[APP] Launch blocked outside Applications: " +
                                                 root_.path() + '/' + bundle});
}

// Fixes the exact wording and the button order. The text names /opt although the folder list here
// points into the temporary tree, so it does not follow that list.
void TestApplicationsFolderCheck::refusalAlert() {
    bundle_.path = root_.path() + "/Downloads/tando-camera-helper";
    makeCheck(false).requireApplicationsFolder();

    QCOMPARE(alerts_.shown.size(), 1);
    const Alert& alert = alerts_.shown.first();
    QCOMPARE(alert.style, Alert::Style::Informational);
    QCOMPARE(alert.message, "Move Tando Camera Helper to Applications");
    QCOMPARE(alert.informativeText,
             "For reliable startup and automatic updates, this app must be installed in "
             "Applications.\n\nQuit the app, then move the Tando Camera Helper folder into /opt "
             "or into Applications in your home folder. Open the copy there when the move "
             "finishes.");
    QCOMPARE(alert.buttons, (QStringList{"Open Applications Folder", "Quit"}));
}

// One check object gives two answers, because the folder list is read again on each call. Keeping
// the first result would fail the second half.
void TestApplicationsFolderCheck::judgedAfreshEachTime() {
    bundle_.path = root_.path() + "/Downloads/tando-camera-helper";
    const ApplicationsFolderCheck check = makeCheck(false);
    QVERIFY(!check.isSupported());

    folders_.directories.append(root_.path() + "/Downloads");
    QVERIFY(check.isSupported());
}

QTEST_GUILESS_MAIN(TestApplicationsFolderCheck)
#include "tst_applications_folder_check.moc"
