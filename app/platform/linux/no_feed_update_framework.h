#pragma once

#include "platform/update_framework.h"

namespace tando::app {

// The update framework until the application has an update feed: every check ends with no
// update found, so nothing is ever downloaded or installed.
class NoFeedUpdateFramework final : public UpdateFramework {
  public:
    std::unique_ptr<StandardUpdater> createStandardUpdater(UpdaterDelegate& delegate) override;
};

}  // namespace tando::app
