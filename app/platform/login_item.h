#pragma once

#include <QString>
#include <optional>

namespace tando::app {

// The entry that makes the desktop start this application at login.
class LoginItem {
  public:
    enum class Status { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

    virtual ~LoginItem() = default;

    virtual Status status() const = 0;
    // Each returns a readable description when it failed, nothing on success.
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
    // Shows the user where login items are managed; fire and forget.
    virtual void openLoginItemsSettings() = 0;
};

}  // namespace tando::app
