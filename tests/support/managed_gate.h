// ptzgate as systemd starts it, for the tests of what it tells the manager and of its reloads:
// the gateway on two simulated lines (gate_fixture.h) with a notification socket of the test's
// own and a watchdog, and the reread of a configuration written anew.
#ifndef TESTS_SUPPORT_MANAGED_GATE_H
#define TESTS_SUPPORT_MANAGED_GATE_H

#include <signal.h>
#include <stdlib.h>

#include <functional>

#include "gate_fixture.h"
#include "notify_socket.h"

namespace gate_testing {

using testing_support::NotifySocket;

// The gateway as systemd starts it: a notification socket of the test's own, and a watchdog.
class ManagedGateTest : public GateTest {
 protected:
  void SetUp() override {
    GateTest::SetUp();
    ASSERT_TRUE(manager_.bound());
    setenv("NOTIFY_SOCKET", manager_.name().c_str(), 1);
    setenv("WATCHDOG_USEC", "400000", 1);
  }
  void TearDown() override {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
  }

  // Replaces the configuration file with `text` and sends SIGHUP; the manager's READY=1 that
  // ends the reread (done or refused), or nothing. `meanwhile` runs while it waits (a holder's
  // repeats).
  std::optional<std::string> reload(
      const std::string& text, const std::function<void()>& meanwhile = [] {}) {
    std::ofstream(dir_.path() + "/gate.json") << text;
    gate_->signal(SIGHUP);
    bool reloading = false;
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      meanwhile();
      const auto message = manager_.next(100ms);
      if (!message) continue;
      if (message->find("RELOADING=1") != std::string::npos) reloading = true;
      if (reloading && message->find("READY=1") != std::string::npos) return message;
    }
    return std::nullopt;
  }

  // The configuration's text: `lines` as linesJson would write them, and more.
  std::string configText(const std::string& lines, const std::string& extra = "") const {
    return "{\"listen\": \"127.0.0.1:0\", " + lines + extra + "}";
  }

  // Ends the gateway with SIGTERM; what it logged.
  std::string stopGate() {
    gate_->signal(SIGTERM);
    EXPECT_EQ(gate_->wait(10000ms), 0);
    return gate_->errors();
  }

  NotifySocket manager_{dir_.path() + "/notify"};
};

}  // namespace gate_testing

#endif
