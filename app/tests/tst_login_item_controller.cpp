/*
 * Takes the login item controller through starts, switching on and switching off, and checks the
 * alerts, the entry, the stored flags and the error text. Two flags in the settings steer a start
 * that finds no active entry: if neither is true it registers silently, and if either is true it
 * asks first. A test prepares the entry, the flags and the alert answers, then builds a controller
 * and calls it. Building another controller on the same fakes stands for a new start of the
 * application.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "fakes.h"
#include "integration/login_item_controller.h"
#include "platform/linux/xdg_autostart_item.h"

using namespace tando::app;
using namespace tando::app::test;

namespace {

// Becomes true once the item has been active and stays true after the user disables it.
const QString kHasBeenEnabled = "TandoCameraCalibration.launchAtLoginHasBeenEnabled.v1";
// Becomes true when the user confirms disabling, and false when the controller registers the item.
// Finding an entry already active leaves it alone.
const QString kExplicitlyDisabled = "TandoCameraCalibration.launchAtLoginExplicitlyDisabled.v1";
const QString kApproval =
    "Approval is required in System Settings \u2192 General \u2192 Login Items.";

// How the autostart entry looks before the start.
enum class Entry { Absent, Ours, Hidden, ProgramGone };

}  // namespace

Q_DECLARE_METATYPE(Entry)
Q_DECLARE_METATYPE(tando::app::LoginItem::Status)

// The controller against a real autostart folder in a temporary configuration home; the
// alerts are answered by a fake.
class TestLoginItemController : public QObject {
    Q_OBJECT

  private slots:
    void init();

    void startUp_data();
    void startUp();
    void firstRunThatCannotWriteWarnsWithTheReason();
    void requiresApprovalWarnsWithItsText();
    void switchingOffAsksFirst_data();
    void switchingOffAsksFirst();
    void switchedOffAsksAtEveryStartUntilEnabled();
    void switchingOnRegisters();
    void enablingWhenEnabledRegistersNothing();
    void disablingUnregistersUnlessNotRegistered_data();
    void disablingUnregistersUnlessNotRegistered();
    void outsideApplicationsChangesNothing();
    void everyAssignmentNotifies();

  private:
    std::unique_ptr<LoginItemController> makeController(LoginItem& item);
    void writeEntry(Entry entry);
    // Tells just whether the file is there; a hidden entry or one whose program is gone counts
    // too. Use status() to learn whether it is active.
    bool entryExists() const { return QFile::exists(item_->entryPath()); }
    // A key never stored is expected as an invalid QVariant, which the tests keep apart from a
    // stored false.
    QVariant flag(const QString& key) const { return settings_.value(key); }

    std::unique_ptr<QTemporaryDir> root_;
    QString program_;
    std::unique_ptr<XdgAutostartItem> item_;
    FakeInstallation installation_;
    FakeAlerts alerts_;
    FakeSettingsStore settings_;
    RecordingLog log_;
};

void TestLoginItemController::init() {
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(root_->path()).mkpath("bundle/bin"));
    program_ = root_->path() + "/bundle/bin/TandoCameraCalibration";
    // An entry naming a missing program is not active, so the program file has to exist before a
    // test registers the item.
    QFile program(program_);
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    program.setPermissions(program.permissions() | QFile::ExeOwner);
    // The autostart folder is not created here, so registering from an absent entry also has to
    // create it.
    item_ = std::make_unique<XdgAutostartItem>(root_->path() + "/config/autostart", program_);
    installation_.supported = true;
    // The fakes are members shared by all rows, so alerts shown and flags stored by the previous
    // row must be cleared.
    alerts_ = FakeAlerts{};
    settings_ = FakeSettingsStore{};
    log_.lines.clear();
}

// Takes the item as a parameter so that a test can use the real autostart entry or a fake one.
// Tests change the fakes after this call and expect the controller to see it, so whatever is
// passed in must outlive the controller.
std::unique_ptr<LoginItemController> TestLoginItemController::makeController(LoginItem& item) {
    return std::make_unique<LoginItemController>(
        LoginItemController::Services{item, installation_, alerts_, settings_, log_});
}

void TestLoginItemController::writeEntry(Entry entry) {
    // Returns before the folder is made, so Absent means that neither the file nor its folder
    // exists.
    if (entry == Entry::Absent) {
        return;
    }
    QVERIFY(QDir().mkpath(root_->path() + "/config/autostart"));
    QFile file(item_->entryPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Nothing creates the gone path. The Hidden case keeps the valid program, so the Hidden line
    // is its one difference from a working entry.
    const QString program = entry == Entry::ProgramGone ? root_->path() + "/gone" : program_;
    file.write(("[Desktop Entry]\nType=Application\nExec=\"" + program + "\"\n" +
                (entry == Entry::Hidden ? "Hidden=true\n" : ""))
                   .toUtf8());
}

void TestLoginItemController::startUp_data() {
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<QVariant>("hasBeenEnabled");  // invalid: never stored
    QTest::addColumn<QVariant>("explicitlyDisabled");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("alerts");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QVariant>("hasBeenEnabledAfter");
    QTest::addColumn<QVariant>("explicitlyDisabledAfter");

    const QVariant none;
    const QStringList ask{"Automatic startup disabled"};
    // An entry found active is recorded as having been enabled. Nothing is registered, so the
    // other flag stays unset.
    QTest::newRow("active, first run")
        << Entry::Ours << none << none << "" << QStringList{} << true << QVariant(true) << none;
    // The entry on disk wins over the stored flag: it is active, so there is no question, and the
    // flag that says it was switched off is left true.
    QTest::newRow("active, switched off before")
        << Entry::Ours << QVariant(false) << QVariant(true) << "" << QStringList{} << true
        << QVariant(true) << QVariant(true);
    // Registering stores both flags, unlike finding an active entry.
    QTest::newRow("first run registers silently")
        << Entry::Absent << none << none << "" << QStringList{} << true << QVariant(true)
        << QVariant(false);
    // A stored false acts like a flag that was never stored.
    QTest::newRow("never active, flags stored false")
        << Entry::Absent << QVariant(false) << QVariant(false) << "" << QStringList{} << true
        << QVariant(true) << QVariant(false);
    QTest::newRow("entry whose program is gone is replaced")
        << Entry::ProgramGone << none << none << "" << QStringList{} << true << QVariant(true)
        << QVariant(false);
    // Once active and now missing means that something else removed the entry, so the controller
    // asks instead of putting it back. Keep Disabled changes neither flag, and the next start will
    // ask again.
    QTest::newRow("removed outside the application, kept disabled")
        << Entry::Absent << QVariant(true) << QVariant(false) << "Keep Disabled" << ask << false
        << QVariant(true) << QVariant(false);
    QTest::newRow("hidden by the desktop, kept disabled")
        << Entry::Hidden << QVariant(true) << none << "Keep Disabled" << ask << false
        << QVariant(true) << none;
    // Either flag alone is enough to bring up the question; here the item was never recorded as
    // active.
    QTest::newRow("switched off by the user, kept disabled")
        << Entry::Absent << QVariant(false) << QVariant(true) << "Keep Disabled" << ask << false
        << QVariant(false) << QVariant(true);
    QTest::newRow("switched off by the user, enabled again")
        << Entry::Absent << QVariant(true) << QVariant(true) << "Enable at Login" << ask << true
        << QVariant(true) << QVariant(false);
    QTest::newRow("hidden by the desktop, enabled again")
        << Entry::Hidden << QVariant(true) << none << "Enable at Login" << ask << true
        << QVariant(true) << QVariant(false);
}

void TestLoginItemController::startUp() {
    QFETCH(Entry, entry);
    QFETCH(QVariant, hasBeenEnabled);
    QFETCH(QVariant, explicitlyDisabled);
    QFETCH(QString, answer);
    QFETCH(QStringList, alerts);
    QFETCH(bool, enabled);
    QFETCH(QVariant, hasBeenEnabledAfter);
    QFETCH(QVariant, explicitlyDisabledAfter);

    writeEntry(entry);
    // An invalid value in the table means that the key must not be stored at all, not that it is
    // stored empty.
    if (hasBeenEnabled.isValid()) {
        settings_.setValue(kHasBeenEnabled, hasBeenEnabled);
    }
    if (explicitlyDisabled.isValid()) {
        settings_.setValue(kExplicitlyDisabled, explicitlyDisabled);
    }
    alerts_.answers = {answer};

    const auto controller = makeController(*item_);
    controller->configureDefaultAndRefresh();

    QCOMPARE(alerts_.messages(), alerts);
    QCOMPARE(controller->isEnabled(), enabled);
    if (enabled) {
        // isEnabled() could be true from memory alone, so the entry on disk is checked as well.
        QCOMPARE(item_->status(), LoginItem::Status::Enabled);
    } else {
        QCOMPARE(entryExists(), entry != Entry::Absent);  // left as it was
    }
    // Declining the question is a choice and leaves no error.
    QCOMPARE(controller->lastError(), QString());
    QCOMPARE(flag(kHasBeenEnabled), hasBeenEnabledAfter);
    QCOMPARE(flag(kExplicitlyDisabled), explicitlyDisabledAfter);
    // Rows without an alert have nothing in shown, and first() needs a list that is not empty.
    if (!alerts.isEmpty()) {
        const Alert& alert = alerts_.shown.first();
        QCOMPARE(alert.informativeText,
                 "The Tando Camera Helper may not calibrate the Full-Spectrum camera before use.");
        QCOMPARE(alert.buttons, (QStringList{"Enable at Login", "Keep Disabled"}));
        QCOMPARE(alert.style, Alert::Style::Warning);
    }
}

void TestLoginItemController::firstRunThatCannotWriteWarnsWithTheReason() {
    // A file where the configuration folder should be stops even root.
    QFile blocker(root_->path() + "/config");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    alerts_.answers = {"Later"};

    const auto controller = makeController(*item_);
    controller->configureDefaultAndRefresh();

    QVERIFY(!controller->isEnabled());
    // The message has to name the folder that could not be written, since the same text goes to
    // the log and into the alert.
    QVERIFY2(controller->lastError().contains(root_->path() + "/config/autostart"),
             qPrintable(controller->lastError()));
    QCOMPARE(log_.lines,
             QStringList{"[APP] Launch-at-login change failed: " + controller->lastError()});
    // A failed write uses the same alert as a missing approval, with the error as its text.
    QCOMPARE(alerts_.messages(), QStringList{"Automatic startup requires approval"});
    QCOMPARE(alerts_.shown.first().informativeText, controller->lastError());
    QCOMPARE(alerts_.shown.first().buttons, (QStringList{"Open Login Items", "Later"}));
    // Never active and never switched off: the next start tries again without asking.
    QCOMPARE(flag(kHasBeenEnabled), QVariant());
    QCOMPARE(flag(kExplicitlyDisabled), QVariant());
}

void TestLoginItemController::requiresApprovalWarnsWithItsText() {
    FakeLoginItem item;
    item.current = LoginItem::Status::RequiresApproval;
    // The status is the same before and after registering, so the attempt does not help and the
    // user has to act. The calls below show the order: register first, then open the settings once
    // the alert is answered.
    item.afterRegistering = LoginItem::Status::RequiresApproval;
    alerts_.answers = {"Open Login Items"};

    const auto controller = makeController(item);
    controller->configureDefaultAndRefresh();

    QCOMPARE(controller->lastError(), kApproval);
    QCOMPARE(alerts_.messages(), QStringList{"Automatic startup requires approval"});
    QCOMPARE(alerts_.shown.first().informativeText, kApproval);
    QCOMPARE(item.calls, (QStringList{"register", "open settings"}));
}

void TestLoginItemController::switchingOffAsksFirst_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QVariant>("explicitlyDisabled");

    QTest::newRow("disable") << "Disable" << false << QVariant(true);
    // The stored false comes from the silent registration in the test's first start; cancelling
    // writes nothing new.
    QTest::newRow("cancel") << "Cancel" << true << QVariant(false);
}

void TestLoginItemController::switchingOffAsksFirst() {
    QFETCH(QString, answer);
    QFETCH(bool, enabled);
    QFETCH(QVariant, explicitlyDisabled);

    const auto controller = makeController(*item_);
    // The first start registers without an alert, so the question about disabling is the first one
    // shown.
    controller->configureDefaultAndRefresh();
    QVERIFY(controller->isEnabled());
    alerts_.answers = {answer};

    controller->setEnabled(false);

    QCOMPARE(alerts_.messages(), QStringList{"Disable automatic startup?"});
    const Alert& alert = alerts_.shown.first();
    QCOMPARE(alert.informativeText,
             "The Tando Camera Helper must run before the Full-Spectrum camera is connected. "
             "Disabling startup can reduce color consistency and repeatability.");
    QCOMPARE(alert.buttons, (QStringList{"Cancel", "Disable"}));
    QCOMPARE(controller->isEnabled(), enabled);
    // The entry must follow the answer: removed after Disable, still there after Cancel.
    QCOMPARE(entryExists(), enabled);
    QCOMPARE(flag(kExplicitlyDisabled), explicitlyDisabled);
    QCOMPARE(flag(kHasBeenEnabled), QVariant(true));
}

// Each call to makeController is a new start, and just the settings and the entry on disk carry
// over. It shows that Keep Disabled does not settle the matter, while enabling does.
void TestLoginItemController::switchedOffAsksAtEveryStartUntilEnabled() {
    makeController(*item_)->configureDefaultAndRefresh();
    alerts_.answers = {"Disable"};
    makeController(*item_)->setEnabled(false);
    QVERIFY(!entryExists());

    // Two starts in a row, because one would not show that the question returns after it was
    // declined.
    for (int start = 0; start < 2; ++start) {
        // A fresh fake holds no earlier alerts, so the message list covers this start alone.
        alerts_ = FakeAlerts{};
        alerts_.answers = {"Keep Disabled"};
        makeController(*item_)->configureDefaultAndRefresh();
        QCOMPARE(alerts_.messages(), QStringList{"Automatic startup disabled"});
        QVERIFY(!entryExists());
    }

    alerts_ = FakeAlerts{};
    alerts_.answers = {"Enable at Login"};
    makeController(*item_)->configureDefaultAndRefresh();
    QVERIFY(entryExists());

    alerts_ = FakeAlerts{};
    makeController(*item_)->configureDefaultAndRefresh();
    QCOMPARE(alerts_.messages(), QStringList{});
}

void TestLoginItemController::switchingOnRegisters() {
    // Turning the switch on is the user's own decision, so even after an explicit disable there is
    // no question, and this flag is cleared.
    settings_.setValue(kExplicitlyDisabled, true);
    const auto controller = makeController(*item_);

    controller->setEnabled(true);

    QVERIFY(controller->isEnabled());
    QCOMPARE(item_->status(), LoginItem::Status::Enabled);
    QCOMPARE(alerts_.messages(), QStringList{});
    QCOMPARE(flag(kExplicitlyDisabled), QVariant(false));
    QCOMPARE(flag(kHasBeenEnabled), QVariant(true));
}

void TestLoginItemController::enablingWhenEnabledRegistersNothing() {
    FakeLoginItem item;
    item.current = LoginItem::Status::Enabled;
    item.failure = "must not be called";
    const auto controller = makeController(item);
    // An error left from before is cleared.
    installation_.supported = false;
    // Outside a supported installation the call leaves an error and does not touch the item, which
    // provides the old error that the next call must clear.
    controller->setEnabled(true);
    installation_.supported = true;
    // Makes sure that there is an error to clear; without it the check for an empty error would
    // prove nothing.
    QVERIFY(!controller->lastError().isEmpty());

    controller->setEnabled(true);

    QCOMPARE(item.calls, QStringList{});
    QCOMPARE(controller->lastError(), QString());
    QVERIFY(controller->isEnabled());
}

void TestLoginItemController::disablingUnregistersUnlessNotRegistered_data() {
    QTest::addColumn<LoginItem::Status>("status");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("enabled") << LoginItem::Status::Enabled << QStringList{"unregister"};
    QTest::newRow("requires approval")
        << LoginItem::Status::RequiresApproval << QStringList{"unregister"};
    // Just NotRegistered is skipped. An item reported as NotFound is still unregistered.
    QTest::newRow("not found") << LoginItem::Status::NotFound << QStringList{"unregister"};
    QTest::newRow("not registered") << LoginItem::Status::NotRegistered << QStringList{};
}

void TestLoginItemController::disablingUnregistersUnlessNotRegistered() {
    QFETCH(LoginItem::Status, status);
    QFETCH(QStringList, calls);

    FakeLoginItem item;
    item.current = status;
    alerts_.answers = {"Disable"};
    makeController(item)->setEnabled(false);

    QCOMPARE(item.calls, calls);
}

void TestLoginItemController::outsideApplicationsChangesNothing() {
    // A working entry is present, yet the controller reports disabled, because the installation
    // check comes before the status of the entry.
    writeEntry(Entry::Ours);
    installation_.supported = false;
    const auto controller = makeController(*item_);

    controller->configureDefaultAndRefresh();
    QVERIFY(!controller->isEnabled());
    QCOMPARE(controller->lastError(), "Install the app in Applications before enabling startup.");

    // Both directions must be refused without an alert, and the entry must stay active as it was.
    controller->setEnabled(false);
    controller->setEnabled(true);

    QCOMPARE(alerts_.messages(), QStringList{});
    QVERIFY(!controller->isEnabled());
    QCOMPARE(item_->status(), LoginItem::Status::Enabled);
    // Not even the active entry is recorded, so a later start from a supported place finds the
    // flags untouched.
    QCOMPARE(flag(kHasBeenEnabled), QVariant());
    QCOMPARE(flag(kExplicitlyDisabled), QVariant());
}

void TestLoginItemController::everyAssignmentNotifies() {
    writeEntry(Entry::Ours);
    const auto controller = makeController(*item_);
    // The spies are attached after construction, so they count the signals of the two refreshes
    // alone.
    QSignalSpy enabledSpy(controller.get(), &LaunchAtLoginController::isEnabledChanged);
    QSignalSpy errorSpy(controller.get(), &LaunchAtLoginController::lastErrorChanged);

    controller->refresh();
    // The second refresh finds the same state. Signals sent just on a change would leave both
    // counts below 2.
    controller->refresh();

    QCOMPARE(enabledSpy.size(), 2);
    QCOMPARE(errorSpy.size(), 2);
}

QTEST_GUILESS_MAIN(TestLoginItemController)
#include "tst_login_item_controller.moc"
