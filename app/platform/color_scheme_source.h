#pragma once

#include <QObject>
#include <QVariant>

namespace tando::app {

// The desktop's light or dark preference, as the settings portal publishes it.
class ColorSchemeSource : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    // Asks for the current preference; the answer arrives as reported().
    virtual void request() = 0;

  signals:
    // The portal's "color-scheme" value as sent (a uint: 0 no preference, 1 dark, 2 light), or
    // an invalid value when the desktop gave no usable answer. Sent for the answer to request()
    // and for every change the desktop announces.
    void reported(const QVariant& colorScheme);
};

}  // namespace tando::app
