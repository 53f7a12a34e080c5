// tando-usb-sim: sends one command to the simulated USB bus and prints its answer.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/sim/control_client.h"

namespace {

using tando::platform::sim::ControlAnswer;
using tando::platform::sim::ControlClient;

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

// Hands the status back so that main can print the text and leave in one statement; help goes to
// standard output and misuse to standard error.
int usage(std::ostream& out, int status) {
    out << "usage: tando-usb-sim [--socket PATH] COMMAND [ARGUMENT ...]\n"
           "Sends COMMAND to the simulated USB bus listening on PATH (default: the\n"
           "TANDO_SIM_CONTROL environment variable) and prints the answer.\n"
           "Commands: attach LOCATION VID PID [key=value ...], detach LOCATION, list,\n"
           "requests LOCATION, controls LOCATION, hold, release,\n"
           "set-control LOCATION NAME VALUE, reset-controls LOCATION, fail-writes LOCATION.\n"
           "Exit status: 0 ok or listing, 1 refused by the bus, 2 usage or connection problem.\n";
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    // Read before the arguments, so that --socket can override it. getenv gives null for an unset
    // variable, which must not be assigned to a string.
    if (const char* fromEnvironment = std::getenv("TANDO_SIM_CONTROL")) {
        socketPath = fromEnvironment;
    }
    std::string command;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Options count only before the first command word; after it, "--socket" or "-h" is passed
        // on to the bus as part of the command.
        if (command.empty() && (argument == "--help" || argument == "-h")) {
            return usage(std::cout, kExitOk);
        }
        if (command.empty() && argument == "--socket") {
            // Steps on to the path; with "--socket" as the last argument there is none.
            if (++i == argc) {
                return usage(std::cerr, kExitUsage);
            }
            socketPath = argv[i];
            continue;
        }
        if (!command.empty()) {
            // Joins the words with single spaces into one command line: "detach" and "1-1" become
            // "detach 1-1". Shell quoting around an argument is not kept.
            command += ' ';
        }
        command += argument;
    }
    if (command.empty()) {
        return usage(std::cerr, kExitUsage);
    }
    if (socketPath.empty()) {
        std::cerr << "tando-usb-sim: no socket: pass --socket PATH or set TANDO_SIM_CONTROL\n";
        return kExitUsage;
    }

    ControlClient client;
    ControlAnswer answer;
    std::string problem;
    // The command is sent only after a successful connect, so the problem text belongs to the step
    // that failed.
    if (!client.connect(socketPath, problem) || !client.send(command, answer, problem)) {
        std::cerr << "tando-usb-sim: " << problem << '\n';
        return kExitUsage;
    }
    for (const auto& line : answer.wireLines()) {
        std::cout << line << '\n';
    }
    // A refusal is still printed in full above; only the exit status tells it apart from success.
    return answer.ok() ? kExitOk : kExitRefused;
}
