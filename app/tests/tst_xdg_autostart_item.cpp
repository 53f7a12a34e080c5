/*
 * Tests how an XdgAutostartItem reads, writes and removes an autostart entry, and how the
 * autostart folder is derived from the environment. Before each test, and before each row of a
 * data-driven one, init() builds a fresh temporary tree with an executable script and an empty
 * autostart folder; the status tests then put an entry there by hand or through registerItem() and
 * compare status(). NotRegistered stands for an entry that is absent or switched off, and NotFound
 * for one that exists but leads to no program that can be started. Registering and unregistering
 * report success as an empty optional and failure as text.
 */
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include "platform/linux/xdg_autostart_item.h"

using tando::app::LoginItem;
using tando::app::XdgAutostartItem;
using Status = LoginItem::Status;

// Lets QTest carry a Status through a data table column and QFETCH.
Q_DECLARE_METATYPE(LoginItem::Status)

namespace {

void writeFile(const QString& path, const QByteArray& content, bool executable = false) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    if (executable) {
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
}

}  // namespace

// Runs against real files: a temporary autostart folder and a program in a folder whose name
// needs quoting.
class TestXdgAutostartItem : public QObject {
    Q_OBJECT

  private slots:
    void init();

    void status_data();
    void status();
    void registerWritesAnEntryThatReadsEnabled_data();
    void registerWritesAnEntryThatReadsEnabled();
    void registerReplacesAHiddenEntry();
    void unregisterRemovesTheEntry();
    void failuresComeBackReadable();
    void autostartFolder_data();
    void autostartFolder();

  private:
    QString autostart() const { return root_->path() + "/config/autostart"; }
    QString entry() const { return autostart() + "/tando-camera-helper.desktop"; }

    std::unique_ptr<QTemporaryDir> root_;
    QString program_;
};

void TestXdgAutostartItem::init() {
    // Replacing the old QTemporaryDir deletes its folder, so nothing from the previous row stays
    // behind.
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(root_->path()).mkpath("config/autostart"));
    QVERIFY(QDir(root_->path()).mkpath("opt/Tando Helper/bin"));
    program_ = root_->path() + "/opt/Tando Helper/bin/TandoCameraCalibration";
    writeFile(program_, "#!/bin/sh\n", true);
    writeFile(root_->path() + "/plain-file", "not a program");
}

// QTest calls this before init(), when root_ is not yet set for the rows, so the contents hold
// placeholders that status() replaces with real paths.
void TestXdgAutostartItem::status_data() {
    QTest::addColumn<QByteArray>("content");  // $P: the program, $R: the temporary folder
    QTest::addColumn<Status>("expected");

    QTest::newRow("entry of ours") << QByteArray(
                                          "[Desktop Entry]\nType=Application\n"
                                          "Exec=\"$P\"\n")
                                   << Status::Enabled;
    QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=\"$P\"\nHidden=true\n")
                            << Status::NotRegistered;
    QTest::newRow("switched off by the desktop")
        << QByteArray("[Desktop Entry]\nExec=\"$P\"\nX-GNOME-Autostart-enabled=false\n")
        << Status::NotRegistered;
    QTest::newRow("hidden false") << QByteArray("[Desktop Entry]\nExec=\"$P\"\nHidden=false\n")
                                  << Status::Enabled;
    // Only keys of the [Desktop Entry] group count, so this Hidden does not switch the entry off.
    QTest::newRow("hidden in another group")
        << QByteArray("[Desktop Entry]\nExec=\"$P\"\n[Desktop Action x]\nHidden=true\n")
        << Status::Enabled;
    QTest::newRow("no Exec") << QByteArray("[Desktop Entry]\nType=Application\n")
                             << Status::NotFound;
    QTest::newRow("program gone")
        << QByteArray("[Desktop Entry]\nExec=$R/opt/gone/TandoCameraCalibration\n")
        << Status::NotFound;
    QTest::newRow("program not executable")
        << QByteArray("[Desktop Entry]\nExec=$R/plain-file\n") << Status::NotFound;
    // Folders usually carry an execute bit too, so checking that bit alone would wrongly accept
    // this one.
    QTest::newRow("program is a folder")
        << QByteArray("[Desktop Entry]\nExec=$R/opt\n") << Status::NotFound;
    // A shell would find sh through PATH, but the status has to accept only an absolute path.
    QTest::newRow("relative program")
        << QByteArray("[Desktop Entry]\nExec=sh\n") << Status::NotFound;
    // The command ends at the blank: the program would be $R/opt/Tando, which does not exist.
    QTest::newRow("unquoted path with a blank")
        << QByteArray("[Desktop Entry]\nExec=$P\n") << Status::NotFound;
    QTest::newRow("unterminated quote")
        << QByteArray("[Desktop Entry]\nExec=\"$P\n") << Status::NotFound;
    QTest::newRow("Exec outside the main group")
        << QByteArray("[Other]\nExec=\"$P\"\n") << Status::NotFound;
    QTest::newRow("garbage") << QByteArray("\x01\xff garbage\n=\n[[[") << Status::NotFound;
    // The file exists, so this is NotFound and not NotRegistered, the status without any file.
    QTest::newRow("empty file") << QByteArray() << Status::NotFound;
}

void TestXdgAutostartItem::status() {
    QFETCH(QByteArray, content);
    QFETCH(Status, expected);

    QString text = QString::fromLatin1(content);
    text.replace("$P", program_).replace("$R", root_->path());
    writeFile(entry(), text.toUtf8());

    QCOMPARE(XdgAutostartItem(autostart(), program_).status(), expected);
}

void TestXdgAutostartItem::registerWritesAnEntryThatReadsEnabled_data() {
    QTest::addColumn<QString>("folderName");

    QTest::newRow("plain") << "helper";
    QTest::newRow("blank") << "Tando Helper";
    // Inside the quoted Exec value, the quote, backtick, dollar and backslash need escaping, and a
    // percent sign would start a field code.
    QTest::newRow("characters the format reserves") << R"(a"b`c$d\e%f)";
}

void TestXdgAutostartItem::registerWritesAnEntryThatReadsEnabled() {
    QFETCH(QString, folderName);
    const QString program = root_->path() + '/' + folderName + "/TandoCameraCalibration";
    QVERIFY(QDir(root_->path()).mkpath(folderName));
    writeFile(program, "#!/bin/sh\n", true);
    QVERIFY(QDir(autostart()).removeRecursively());  // registering creates the folder

    XdgAutostartItem item(autostart(), program);
    // With the folder itself gone there is no entry to read, which is not an error.
    QCOMPARE(item.status(), Status::NotRegistered);
    QCOMPARE(item.registerItem(), std::nullopt);

    QCOMPARE(item.status(), Status::Enabled);
    // Only the entry is left: the temporary file was renamed over it.
    QCOMPARE(QDir(autostart()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"tando-camera-helper.desktop"});
    // The entry starts this very program, not a look-alike.
    QFile::remove(program);
    // The program init() made is still there, so an entry naming that one would still read
    // Enabled.
    QCOMPARE(item.status(), Status::NotFound);
}

void TestXdgAutostartItem::registerReplacesAHiddenEntry() {
    writeFile(entry(), "[Desktop Entry]\nExec=/bin/false\nHidden=true\n");
    XdgAutostartItem item(autostart(), program_);

    // Registering has to replace the whole file: a Hidden=true left over would keep the status at
    // NotRegistered, as in the "hidden" row.
    QCOMPARE(item.registerItem(), std::nullopt);

    QCOMPARE(item.status(), Status::Enabled);
}

void TestXdgAutostartItem::unregisterRemovesTheEntry() {
    XdgAutostartItem item(autostart(), program_);
    QCOMPARE(item.registerItem(), std::nullopt);

    QCOMPARE(item.unregisterItem(), std::nullopt);
    QVERIFY(!QFile::exists(entry()));
    QCOMPARE(item.status(), Status::NotRegistered);
    // Already gone is no failure.
    QCOMPARE(item.unregisterItem(), std::nullopt);
}

void TestXdgAutostartItem::failuresComeBackReadable() {
    // Tests may run as root, for whom permissions do not stop anything; a file where the
    // autostart folder should be, and a folder where the entry should be, stop everyone.
    writeFile(root_->path() + "/config-file", "");
    XdgAutostartItem blocked(root_->path() + "/config-file/autostart", program_);
    const std::optional<QString> folderError = blocked.registerItem();
    QVERIFY(folderError);
    QVERIFY2(folderError->contains(root_->path() + "/config-file/autostart"),
             qPrintable(*folderError));

    // Makes the entry itself a folder. The child keeps it non-empty, so a call that removes empty
    // folders cannot clear it either.
    QVERIFY(QDir(entry()).mkpath("inside"));
    XdgAutostartItem item(autostart(), program_);
    const std::optional<QString> writeError = item.registerItem();
    QVERIFY(writeError);
    // Only the start is compared, since the reason after the colon can differ between systems.
    QVERIFY2(writeError->startsWith("The autostart entry " + entry() + " could not be written: "),
             qPrintable(*writeError));
    const std::optional<QString> removeError = item.unregisterItem();
    QVERIFY(removeError);
    QVERIFY2(removeError->startsWith("The autostart entry " + entry() + " could not be removed: "),
             qPrintable(*removeError));
}

void TestXdgAutostartItem::autostartFolder_data() {
    QTest::addColumn<QString>("configHome");  // "-": unset
    QTest::addColumn<QString>("expected");

    QTest::newRow("unset") << "-"
                           << "/home/u/.config/autostart";
    QTest::newRow("empty") << ""
                           << "/home/u/.config/autostart";
    QTest::newRow("relative, ignored") << "cfg"
                                       << "/home/u/.config/autostart";
    QTest::newRow("set") << "/tmp/cfg"
                         << "/tmp/cfg/autostart";
}

void TestXdgAutostartItem::autostartFolder() {
    QFETCH(QString, configHome);
    QFETCH(QString, expected);

    // Starts empty, so the HOME and XDG_CONFIG_HOME of the machine running the tests play no part.
    QProcessEnvironment environment;
    environment.insert("HOME", "/home/u");
    // An unset variable and an empty one are separate cases: the "-" row inserts nothing, the
    // empty row inserts an empty string.
    if (configHome != "-") {
        environment.insert("XDG_CONFIG_HOME", configHome);
    }
    QCOMPARE(XdgAutostartItem::autostartFolder(environment), expected);
}

// Needs no display, as no widget is created.
QTEST_GUILESS_MAIN(TestXdgAutostartItem)
#include "tst_xdg_autostart_item.moc"
