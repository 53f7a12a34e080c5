#include "shell/instance_channel.h"

#include <QLocalSocket>
#include <QStandardPaths>

namespace tando::app {

namespace {

const QByteArray kOpenPanel = QByteArrayLiteral("open-panel\n");
constexpr int kConnectTimeoutMs = 1000;

}  // namespace

InstanceChannel::InstanceChannel(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &InstanceChannel::handleConnection);
}

QString InstanceChannel::defaultSocketPath() {
    // XDG_RUNTIME_DIR, or a private folder that Qt creates with mode 0700.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/TandoCameraCalibration.sock");
}

bool InstanceChannel::askRunningInstanceToOpenPanel() const {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        return false;
    }
    socket.write(kOpenPanel);
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    return sent;
}

bool InstanceChannel::listen(QString* error) {
    // With access options Qt creates the socket aside and renames it into place, so a socket
    // left behind by an instance that died (nobody answered on it) is replaced.
    if (server_.listen(socketPath_)) {
        return true;
    }
    if (error != nullptr) {
        *error = server_.errorString();
    }
    return false;
}

void InstanceChannel::handleConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                if (socket->readLine() == kOpenPanel) {
                    emit openPanelRequested();
                }
            }
        });
    }
}

}  // namespace tando::app
