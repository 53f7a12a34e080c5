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

// Body of the command thread: reads commands from standard input until its end, or until
// the stop descriptor becomes readable.
void commandWorker(int stop);

// Starts the command thread; stopCommandThread() wakes it from its read and joins it, so the
// process never ends with that thread inside a read.
void startCommandThread();
void stopCommandThread();

}  // namespace tando
