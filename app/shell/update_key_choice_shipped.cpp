/*
 * Ignores the environment, so the key is always the compiled-in one.
 */
#include "shell/update_key_choice.h"
#include "update_deployment.h"

namespace tando::app {

QString chooseUpdatePublicKey(const QProcessEnvironment&) {
    return QString::fromLatin1(deployment::kUpdatePublicKey);
}

}  // namespace tando::app
