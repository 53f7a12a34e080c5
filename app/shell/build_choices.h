#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <memory>

#include "platform/alerts.h"

// What differs between a shipped build and a test build, chosen when the application is
// linked: build_choices_shipped.cpp ignores the environment, build_choices_test_hooks.cpp
// lets the TANDO_TEST_* variables steer the application.
namespace tando::app {

// The alerts of this build: modal message boxes; test builds answer them from a list when
// the environment names one (CannedAlerts).
std::unique_ptr<Alerts> chooseAlerts(const QProcessEnvironment& environment);

// The base64 public key that update archives must be signed with: the one this build was
// configured with; test builds take TANDO_TEST_UPDATE_PUBLIC_KEY instead when it is set, so
// that tests can sign with a key pair of their own.
QString chooseUpdatePublicKey(const QProcessEnvironment& environment);

// How long the web application must have been quiet before an update is installed: three
// minutes; test builds take TANDO_TEST_UPDATE_QUIET_SECONDS instead when it holds a whole
// number of seconds, so that end-to-end tests need not wait that long.
std::chrono::seconds chooseUpdateQuietPeriod(const QProcessEnvironment& environment);

// How long a version on trial must see its runner stay up after its first state line before it
// reports itself healthy (TrialHealthWatch::kSteadyFor); test builds take
// TANDO_TEST_TRIAL_STEADY_MS instead, so that a test can act within the trial.
std::chrono::milliseconds chooseTrialSteadyTime(const QProcessEnvironment& environment);

// How long an update waits for the old version to shut down before it kills it
// (kPredecessorExitLimit); test builds take TANDO_TEST_PREDECESSOR_EXIT_LIMIT_MS instead.
std::chrono::milliseconds choosePredecessorExitLimit(const QProcessEnvironment& environment);

// Called when the event loop has ended, before the log is drained: nothing in a shipped build;
// test builds wait TANDO_TEST_SHUTDOWN_DELAY_MS milliseconds there, standing in for a slow
// shutdown.
void delayShutdown(const QProcessEnvironment& environment);

}  // namespace tando::app
