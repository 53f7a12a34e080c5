// The only file compiled with the build's own paths: they differ between clones, so every
// object that saw them would miss the shared compiler cache.
#include "test_binaries.h"

namespace tando::app::test {

QString bundleDir() {
    return QStringLiteral(TANDO_BUNDLE_DIR);
}
QString appBinary() {
    return bundleDir() + "/bin/TandoCameraCalibration";
}
QString runnerBinary() {
    return QStringLiteral(TANDO_RUNNER_PATH);
}
QString usbSimBinary() {
    return QStringLiteral(TANDO_USB_SIM_PATH);
}
QString updateSignBinary() {
    return QStringLiteral(TANDO_UPDATE_SIGN_PATH);
}
QString makeUpdateScript() {
    return QStringLiteral(TANDO_MAKE_UPDATE_PATH);
}

}  // namespace tando::app::test
