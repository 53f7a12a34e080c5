#include "platform/linux/no_feed_update_framework.h"

#include <QObject>
#include <QTimer>

namespace tando::app {

namespace {

class NoFeedUpdater final : public StandardUpdater {
  public:
    explicit NoFeedUpdater(UpdaterDelegate& delegate) : delegate_(delegate) {}

    void setAutomaticallyChecksForUpdates(bool) override {}
    void setAutomaticallyDownloadsUpdates(bool) override {}
    void startUpdater() override {}
    bool sessionInProgress() const override { return false; }
    void checkForUpdatesInBackground() override {
        // Answered from the event loop, as a real check would be.
        QTimer::singleShot(0, &context_, [this] { delegate_.didNotFindUpdate(); });
    }

  private:
    UpdaterDelegate& delegate_;
    QObject context_;  // ends a pending answer together with the updater
};

}  // namespace

std::unique_ptr<StandardUpdater> NoFeedUpdateFramework::createStandardUpdater(
    UpdaterDelegate& delegate) {
    return std::make_unique<NoFeedUpdater>(delegate);
}

}  // namespace tando::app
