#include "ui/accessibility.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QWidget>

#include "ui/toggle_switch.h"

namespace tando::app::accessibility {

namespace {

constexpr char kRoleProperty[] = "tandoAccessibleRole";
constexpr char kDecorativeProperty[] = "tandoDecorative";

bool isDecorative(const QObject* object) {
    return object->property(kDecorativeProperty).toBool();
}

// The application with our shown popups after the windows Qt lists.
class Application final : public QAccessibleApplication {
  public:
    int childCount() const override { return static_cast<int>(popups().size()) + ownCount(); }

    QAccessibleInterface* child(int index) const override {
        const int own = ownCount();
        if (index < own) {
            return QAccessibleApplication::child(index);
        }
        const QList<QWidget*> shown = popups();
        return index - own < shown.size()
                   ? QAccessible::queryAccessibleInterface(shown.at(index - own))
                   : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const int index = QAccessibleApplication::indexOfChild(child);
        if (index >= 0 || child == nullptr) {
            return index;
        }
        const int popup = static_cast<int>(popups().indexOf(child->object()));
        return popup < 0 ? -1 : ownCount() + popup;
    }

  private:
    int ownCount() const { return QAccessibleApplication::childCount(); }

    // Our shown popups that Qt does not list itself.
    QList<QWidget*> popups() const {
        QList<QWidget*> shown;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->windowType() == Qt::Popup && window->isVisible() &&
                window->property(kRoleProperty).isValid() &&
                QAccessibleApplication::indexOfChild(
                    QAccessible::queryAccessibleInterface(window)) < 0) {
                shown.append(window);
            }
        }
        return shown;
    }
};

// A widget whose decorative children are left out; windows get their role here.
class Container final : public QAccessibleWidget {
  public:
    Container(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    // A window belongs to the application even when it has a parent widget.
    QAccessibleInterface* parent() const override {
        return widget()->isWindow() ? QAccessible::queryAccessibleInterface(qApp)
                                    : QAccessibleWidget::parent();
    }

    int childCount() const override { return static_cast<int>(children().size()); }

    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> shown = children();
        return index >= 0 && index < shown.size()
                   ? QAccessible::queryAccessibleInterface(shown.at(index))
                   : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        return child == nullptr
                   ? -1
                   : static_cast<int>(children().indexOf(qobject_cast<QWidget*>(child->object())));
    }

  private:
    QList<QWidget*> children() const {
        QList<QWidget*> shown;
        for (QObject* object : widget()->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child != nullptr && !child->isWindow() && !isDecorative(child)) {
                shown.append(child);
            }
        }
        return shown;
    }
};

// The switch as a check box: checked is what it shows, and its one action asks for the
// other value the way a click does.
class Switch final : public QAccessibleWidget {
  public:
    explicit Switch(ToggleSwitch* widget) : QAccessibleWidget(widget, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = toggleSwitch()->isOn();
        return state;
    }

    QStringList actionNames() const override {
        return toggleSwitch()->isEnabled() ? QStringList{toggleAction()} : QStringList();
    }

    void doAction(const QString& name) override {
        if (name == toggleAction() && toggleSwitch()->isEnabled()) {
            toggleSwitch()->click();
        }
    }

  private:
    ToggleSwitch* toggleSwitch() const { return static_cast<ToggleSwitch*>(widget()); }
};

QAccessibleInterface* createInterface(const QString& className, QObject* object) {
    if (object == qApp) {
        return className == QLatin1String("QApplication") ? new Application : nullptr;
    }
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        return nullptr;
    }
    if (auto* toggle = qobject_cast<ToggleSwitch*>(widget)) {
        return new Switch(toggle);
    }
    if (const QVariant role = widget->property(kRoleProperty); role.isValid()) {
        return new Container(widget, static_cast<QAccessible::Role>(role.toInt()));
    }
    // Plain containers (no class of their own) that hold decoration.
    if (className == QLatin1String("QWidget")) {
        for (QObject* child : widget->children()) {
            if (isDecorative(child)) {
                return new Container(widget, QAccessible::Client);
            }
        }
    }
    return nullptr;
}

}  // namespace

void install() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(createInterface);
    }
}

void exposeWindow(QWidget* window, QAccessible::Role role) {
    install();
    window->setProperty(kRoleProperty, static_cast<int>(role));
    // Qt 6.8 asks for the window's interface while it is being built, before it has its role,
    // and keeps the plain one it got: drop that, so the next query makes ours.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(window);
        made != nullptr && made->role() != role) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

void hideDecoration(QWidget* widget) {
    widget->setProperty(kDecorativeProperty, true);
}

}  // namespace tando::app::accessibility
