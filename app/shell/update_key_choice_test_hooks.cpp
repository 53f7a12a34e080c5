/*
 * The compiled-in key applies only when the variable is absent; one set to empty yields an empty
 * key.
 */
#include "shell/update_key_choice.h"
#include "update_deployment.h"

namespace tando::app {

QString chooseUpdatePublicKey(const QProcessEnvironment& environment) {
    return environment.value(QStringLiteral("TANDO_TEST_UPDATE_PUBLIC_KEY"),
                             QString::fromLatin1(deployment::kUpdatePublicKey));
}

}  // namespace tando::app
