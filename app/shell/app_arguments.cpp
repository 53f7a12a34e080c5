#include "shell/app_arguments.h"

namespace tando::app {

AppArguments AppArguments::parse(const QStringList& arguments) {
    AppArguments parsed;
    // The first argument is the program itself.
    parsed.allowOutsideApplications =
        arguments.mid(1).contains(QStringLiteral("--allow-outside-applications"));
    return parsed;
}

}  // namespace tando::app
