// The real application on a real Wayland compositor (scripts/with-wayland-host: weston drawing
// into Xvfb), with its status item on a StatusNotifierItem host that this test plays on the
// private session bus. The status item is activated as the host does after a click.
// With XWayland the panel must open in the pointer's corner: XWayland is asked where it mapped
// the panel, since weston 10's X window manager leaves a popup mapped late in a client's life
// off its output. With no X server the compositor's output is photographed: the panel must be
// a decorated window titled "Tando Camera Helper" that its close button closes.

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "test_binaries.h"

namespace {

constexpr int kTimeoutMs = 20000;
constexpr QSize kScreen(800, 500);
// scripts/with-wayland-host paints the desktop in this colour.
const QColor kDesktop(0x3a, 0x5f, 0x7f);
constexpr int kPanelWidth = 330;

// The watcher of the StatusNotifierItem protocol, with a host registered: the application's
// status item registers here, as it would with a desktop's tray.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

  public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return items_; }

  public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        items_.append(service);
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

  signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

  private:
    QStringList items_;
};

bool waitUntil(const std::function<bool()>& done) {
    for (QDeadlineTimer deadline(kTimeoutMs); !deadline.hasExpired(); QTest::qWait(100)) {
        if (done()) {
            return true;
        }
    }
    return done();
}

bool run(const QString& program, const QStringList& arguments, const QString& display,
         QByteArray* output = nullptr) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(kTimeoutMs) &&
                          process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output != nullptr) {
        *output = process.readAllStandardOutput();
    }
    return finished;
}

// What the compositor shows, as a person would see it.
QImage screenshot() {
    QByteArray png;
    run("import", {"-window", "root", "png:-"}, qEnvironmentVariable("TANDO_COMPOSITOR_SCREEN"),
        &png);
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
}

// The box around everything on the desktop, leaving out the compositor's pointer.
QRect shownArea(const QImage& image, QPoint pointer) {
    QRect area;
    // Cursor images reach a few pixels beyond their hot spot on every side.
    const QRect cursor(pointer - QPoint(16, 16), QSize(48, 48));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!cursor.contains(x, y) && image.pixelColor(x, y) != kDesktop) {
                area |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

// Moves the compositor's pointer, as a person would. weston's X11 backend moves its pointer by
// the X pointer's motion, not to where the X pointer is, and clamps it to its output; the two
// start apart (the X pointer at the screen's centre, weston's at its origin). So the X pointer
// first sweeps from the far corner (by way of a neighbouring point, as the X server reports no
// motion to where its pointer already is) to the origin, which puts both there, then moves.
bool movePointer(QPoint to) {
    const QPoint farCorner(kScreen.width() - 1, kScreen.height() - 1);
    QStringList moves;
    for (const QPoint point : {farCorner - QPoint(1, 1), farCorner, QPoint(0, 0), to}) {
        moves << "mousemove" << QString::number(point.x()) << QString::number(point.y());
    }
    return run("xdotool", moves, qEnvironmentVariable("TANDO_COMPOSITOR_SCREEN"));
}

// The panel's window as the X server has it placed, if it is mapped.
QRect mappedXWindow(const QString& display) {
    QByteArray tree;
    if (!run("xwininfo", {"-root", "-tree"}, display, &tree)) {
        return {};
    }
    static const QRegularExpression panelLine(
        R"((0x[0-9a-f]+) "Tando Camera Helper": \(.*\)\s+330x\d+)");
    const QRegularExpressionMatch match = panelLine.match(QString::fromUtf8(tree));
    QByteArray info;
    if (!match.hasMatch() || !run("xwininfo", {"-id", match.captured(1)}, display, &info)) {
        return {};
    }
    const QString text = QString::fromUtf8(info);
    if (!text.contains("Map State: IsViewable")) {
        return {};
    }
    const auto field = [&text](const char* name) {
        return QRegularExpression(QString::fromLatin1(name) + R"(:\s+(-?\d+))")
            .match(text)
            .captured(1)
            .toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                 field("Height"));
}

}  // namespace

class TestWaylandPanel : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void panelOpensInThePointersCornerWithXWayland();
    void panelIsAnOrdinaryWindowWithoutXServer();

  private:
    // Starts the application and waits for its status item to register.
    void start();
    // What the status item's host does after a click on the item.
    void activateStatusItem(QPoint at);
    QString log() const;
    // The application's Wayland requests and events, as libwayland logs them.
    QByteArray waylandLog() const;

    QTemporaryDir root_;
    std::unique_ptr<StatusNotifierWatcher> watcher_;
    std::unique_ptr<QProcess> app_;
    QString item_;
};

void TestWaylandPanel::init() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                 !qEnvironmentVariableIsEmpty("TANDO_COMPOSITOR_SCREEN"),
             "run under scripts/with-wayland-host");
    QVERIFY(root_.isValid());
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.isConnected());
    watcher_ = std::make_unique<StatusNotifierWatcher>();
    QVERIFY(bus.registerObject("/StatusNotifierWatcher", watcher_.get(),
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                   QDBusConnection::ExportAllProperties));
    QVERIFY(bus.registerService("org.kde.StatusNotifierWatcher"));
}

void TestWaylandPanel::cleanup() {
    if (app_) {
        app_->terminate();
        QVERIFY(app_->waitForFinished(kTimeoutMs));
        app_.reset();
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService("org.kde.StatusNotifierWatcher");
    bus.unregisterObject("/StatusNotifierWatcher");
    watcher_.reset();
}

void TestWaylandPanel::start() {
    QDir root(root_.path());
    QVERIFY(root.mkpath("config/Tando"));
    QVERIFY(root.mkpath("run"));
    QVERIFY(QFile::setPermissions(root.filePath("run"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // A user who has completed the welcome window: only the status item shows.
    QFile settings(root.filePath("config/Tando/TandoCameraCalibration.ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nTandoCameraCalibration.completedWelcome.v1=true\n");
    settings.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
    environment.insert("XDG_DATA_HOME", root.filePath("data"));
    environment.insert("XDG_RUNTIME_DIR", root.filePath("run"));
    environment.insert("TANDO_USB_BACKEND", "sim");
    environment.insert("TANDO_SIM_CONTROL", root.filePath("bus.sock"));
    QSignalSpy registered(watcher_.get(), &StatusNotifierWatcher::StatusNotifierItemRegistered);
    app_ = std::make_unique<QProcess>();
    environment.insert("WAYLAND_DEBUG", "client");
    app_->setProcessEnvironment(environment);
    app_->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    app_->setStandardErrorFile(root.filePath("stderr"));
    app_->start(tando::app::test::appBinary(), {"--allow-outside-applications"});
    QVERIFY(app_->waitForStarted(kTimeoutMs));
    QVERIFY(registered.wait(kTimeoutMs));
    item_ = registered.first().first().toString();
}

void TestWaylandPanel::activateStatusItem(QPoint at) {
    QDBusInterface item(item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem");
    const QDBusMessage reply = item.call("Activate", at.x(), at.y());
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

QByteArray TestWaylandPanel::waylandLog() const {
    QFile file(root_.path() + "/stderr");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString TestWaylandPanel::log() const {
    QFile file(root_.path() + "/data/Tando Camera Calibration/Logs/tando-camera-calibration.log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestWaylandPanel::panelOpensInThePointersCornerWithXWayland() {
    const QString xDisplay = qEnvironmentVariable("DISPLAY");
    QVERIFY2(!xDisplay.isEmpty(), "run with scripts/with-wayland-host --xwayland");
    start();
    QVERIFY(waitUntil([&] {
        return log().contains("[APP] Display: xcb (X server at DISPLAY=" + xDisplay + ": ");
    }));
    // The person points at the corner. XWayland learns where the pointer is only over its own
    // windows, so its pointer is put there too, as a click on an X tray would.
    const QPoint corner(kScreen.width() - 1, 0);
    QVERIFY(movePointer(corner));
    QVERIFY(run("xdotool", {"mousemove", QString::number(corner.x()), QString::number(corner.y())},
                xDisplay));
    QCOMPARE(mappedXWindow(xDisplay), QRect());

    activateStatusItem(corner);
    QRect panel;
    QVERIFY(waitUntil([&] {
        panel = mappedXWindow(xDisplay);
        return !panel.isEmpty();
    }));
    QCOMPARE(panel.topRight(), corner);
    QCOMPARE(panel.width(), kPanelWidth);

    // A second activation closes it again.
    activateStatusItem(corner);
    QVERIFY(waitUntil([&] { return mappedXWindow(xDisplay).isEmpty(); }));
}

void TestWaylandPanel::panelIsAnOrdinaryWindowWithoutXServer() {
    QVERIFY2(qEnvironmentVariableIsEmpty("DISPLAY"), "run with scripts/with-wayland-host alone");
    start();
    QVERIFY(waitUntil([&] { return log().contains("[APP] Display: wayland (Wayland without"); }));
    const QPoint pointer(0, kScreen.height() - 1);
    QVERIFY(movePointer(pointer));
    QVERIFY(waitUntil([&] { return shownArea(screenshot(), pointer).isEmpty(); }));

    activateStatusItem(QPoint(kScreen.width() - 1, 0));
    QRect window;
    QVERIFY(waitUntil([&] {
        window = shownArea(screenshot(), pointer);
        return window.height() > 100;
    }));
    // scripts/wayland-demo keeps this picture for the README.
    if (const QString pictures = qEnvironmentVariable("TANDO_UI_PICTURES"); !pictures.isEmpty()) {
        QVERIFY(screenshot().save(pictures + "/wayland-panel.png"));
    }
    // A toplevel with our title, not a popup; its decoration frames the 330-point panel.
    // libwayland names objects "interface@id" up to 1.22 and "interface#id" from 1.23 on.
    const QString protocol = QString::fromUtf8(waylandLog());
    QCOMPARE(protocol.count(
                 QRegularExpression(R"(xdg_toplevel[@#]\d+\.set_title\("Tando Camera Helper"\))")),
             1);
    QVERIFY(!protocol.contains("get_popup"));
    QVERIFY2(window.width() > kPanelWidth, qPrintable(QString::number(window.width())));

    // Its close button, in the decoration's top right corner, closes it.
    const QPoint closeButton(window.right() - 16, window.top() + 14);
    QVERIFY(movePointer(closeButton));
    QVERIFY(run("xdotool", {"click", "1"}, qEnvironmentVariable("TANDO_COMPOSITOR_SCREEN")));
    QVERIFY(waitUntil([&] { return shownArea(screenshot(), closeButton).isEmpty(); }));
    // And the status item opens it again.
    activateStatusItem(QPoint(kScreen.width() - 1, 0));
    QVERIFY(waitUntil([&] { return shownArea(screenshot(), closeButton).height() > 100; }));
}

QTEST_GUILESS_MAIN(TestWaylandPanel)
#include "tst_wayland_panel_e2e.moc"
