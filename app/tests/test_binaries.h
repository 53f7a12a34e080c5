#pragma once

#include <QString>

namespace tando::app::test {

// The programs and scripts the end-to-end tests start, where this build put them.
QString bundleDir();
QString appBinary();
QString runnerBinary();
QString usbSimBinary();
QString updateSignBinary();
QString makeUpdateScript();

}  // namespace tando::app::test
