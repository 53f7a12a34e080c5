#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace tando::app {

// The base64 public key that update archives must be signed with: the one this build was
// configured with; test builds take TANDO_TEST_UPDATE_PUBLIC_KEY instead when it is set, so
// that tests can sign with a key pair of their own.
QString chooseUpdatePublicKey(const QProcessEnvironment& environment);

}  // namespace tando::app
