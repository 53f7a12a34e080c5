#pragma once

#include <QStringList>

namespace tando::app {

// The application's own command-line switches. Qt removes its own arguments first; anything
// else that remains is ignored.
struct AppArguments {
    bool allowOutsideApplications = false;

    static AppArguments parse(const QStringList& arguments);
};

}  // namespace tando::app
