// tando-usbip-camera: one emulated UVC camera, served over USB/IP for vhci-hcd to attach.
#include <cstdio>
#include <string>

#include "journal.h"
#include "options.h"
#include "usbip_server.h"

int main(int argc, char** argv) {
    using namespace tando::usbip_camera;
    std::string error;
    auto options = parseOptions(argc, argv, error);
    if (!options) {
        if (!error.empty()) {
            std::fprintf(stderr, "tando-usbip-camera: %s\n", error.c_str());
        }
        // Empty error text means help was asked for, so the usage goes to stdout with status 0; a
        // real error sends it to stderr with status 2.
        std::fputs(usageText(), error.empty() ? stdout : stderr);
        return error.empty() ? 0 : 2;
    }
    std::FILE* out = stdout;
    if (!options->journalPath.empty()) {
        out = std::fopen(options->journalPath.c_str(), "we");
        if (out == nullptr) {
            std::perror(("tando-usbip-camera: " + options->journalPath).c_str());
            return 2;
        }
    }
    Journal journal(out);
    // The options are moved away here, so the journal path has to be read before this. The
    // temporary server is destroyed at the end of the statement, and the file is closed only after
    // that.
    const int status = UsbipServer(std::move(*options), journal).run();
    if (out != stdout) {
        std::fclose(out);
    }
    return status;
}
