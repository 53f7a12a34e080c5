#pragma once

#include <QString>
#include <QStringList>

namespace tando::app {

// A modal question to the user.
struct Alert {
    enum class Style { Informational, Warning };

    Style style = Style::Warning;
    QString message;
    QString informativeText;
    // In order; the first is the default button.
    QStringList buttons;
};

// Shows alerts: each brings the application to the front and blocks until it is answered.
class Alerts {
  public:
    virtual ~Alerts() = default;

    // The text of the button the user chose.
    virtual QString ask(const Alert& alert) = 0;
};

}  // namespace tando::app
