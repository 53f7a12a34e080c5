#include "platform/linux/portal_color_scheme.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tando::app {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Read answers a variant that holds the value in a second variant; take off every wrapping.
QVariant unwrap(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

}  // namespace

PortalColorScheme::PortalColorScheme(QDBusConnection bus, QObject* parent)
    : ColorSchemeSource(parent), bus_(std::move(bus)) {
    // Qt D-Bus finds the slot's parameter types by name, and nothing in the process may have
    // registered QDBusVariant's yet: without it the subscription fails.
    qRegisterMetaType<QDBusVariant>("QDBusVariant");
    if (bus_.isConnected() &&
        !bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"),
                      QStringLiteral("ssv"), this,
                      SLOT(handleSettingChanged(QString, QString, QDBusVariant)))) {
        qWarning("Cannot follow the desktop's colour scheme: %s",
                 qPrintable(bus_.lastError().message()));
    }
}

void PortalColorScheme::request() {
    if (!bus_.isConnected()) {
        // Delivered from the event loop like every other answer.
        QMetaObject::invokeMethod(
            this, [this] { emit reported({}); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage read =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kNamespace << kKey;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusMessage reply = call->reply();
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                    emit reported({});
                    return;
                }
                emit reported(unwrap(reply.arguments().constFirst()));
            });
}

void PortalColorScheme::handleSettingChanged(const QString& nameSpace, const QString& key,
                                             const QDBusVariant& value) {
    if (nameSpace == kNamespace && key == kKey) {
        emit reported(unwrap(value.variant()));
    }
}

}  // namespace tando::app
