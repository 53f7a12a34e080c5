#pragma once

#include <string>

namespace tando {

// Prints "TANDO_BRIDGE_STATE <state>"; called by the registry with its mutex held.
void printStateLine(const std::string& state);
// Prints "TANDO_WEB_ACTIVITY" on standard error.
void printWebActivityLine();

// A parent that died or closed its pipes must not kill the runner before the shutdown has
// returned held cameras to automatic exposure: writes to a closed pipe then fail quietly
// (the log writer drops them) instead of raising SIGPIPE.
void ignoreBrokenPipes();

// Routes SIGINT and SIGTERM onto the main run loop, away from signal context.
void installSignalHandling();

// Body of the command thread: reads commands until the end of standard input.
void commandWorker();

}  // namespace tando
