// The operator's stop under strangers holding every connection, and how fast one peer can have
// tokens checked, measured side by side in one run:
//   1. a REST stop on a new connection -> its frame at the simulated camera, with no strangers
//      and with 2048 connections held open (idle or half a request, reopened as closed);
//   2. wrong tokens from one address as fast as it can send them: how many the gateway checks
//      (401) and how many it refuses unchecked (429), per second.
// Usage: lockout_bench [ROUNDS] (default 30; medians, worst cases and ratios as a Markdown table).
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "connection_hog.h"
#include "gate_fixture.h"

namespace {

using namespace gate_testing;
using Ms = std::chrono::duration<double, std::milli>;

const Headers kOps = {{"Authorization", "Bearer " + kOpsToken}};

struct Figures {
  double median = 0;
  double worst = 0;
};

Figures figures(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return Figures{values[values.size() / 2], values.back()};
}

// Rounds of left, then a stop on a new connection: the stop's time to the camera, in ms.
std::vector<double> stopLatencies(uint16_t port, SimLine& sim, int rounds) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    if (command(port, 1, "left", kOps).status != 200 || !sim.waitFor(kLeft1)) return {};
    const auto asked = Clock::now();
    if (command(port, 1, "stop", kOps).status != 200) return {};
    const auto at = sim.waitFor(kStop1);
    if (!at) return {};
    ms.push_back(Ms(sim.arrival(*at) - asked).count());
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  testing_support::ScratchDir dir;
  SimLine first(dir.path()), second(dir.path());
  const std::string config = dir.path() + "/lockout.json";
  std::ofstream(config) << "{\"listen\": \"127.0.0.1:0\", \"hold_ms\": 20000" << kUsers
                        << ", \"lines\": [{\"device\": \"" << first.pty()
                        << "\", \"cameras\": [{\"id\": 1, \"address\": 1}]}, {\"device\": \""
                        << second.pty() << "\", \"cameras\": [{\"id\": 3, \"address\": 1}]}]}";
  chmod(config.c_str(), 0600);
  ChildProcess gate(
      {PTZGATE_PATH, "--config", config, "--module", PTZ_MODULE_PATH, "--state-dir", dir.path()},
      dir.path());
  const auto listening = gate.readLine(10000ms);
  if (!listening) return std::fprintf(stderr, "lockout_bench: the gateway did not start\n"), 1;
  const uint16_t port =
      static_cast<uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)));

  // 1. Quiet and held, alternately in blocks, so that the machine's noise falls on both.
  std::vector<double> quiet, held;
  std::size_t reopened = 0;
  for (int block = 0; block < 3; ++block) {
    const auto q = stopLatencies(port, first, rounds / 3 + 1);
    quiet.insert(quiet.end(), q.begin(), q.end());
    tools_testing::ConnectionHog hog(port, 2048);
    std::this_thread::sleep_for(500ms);  // every connection open and held
    const auto h = stopLatencies(port, first, rounds / 3 + 1);
    held.insert(held.end(), h.begin(), h.end());
    reopened += hog.reopened();
  }
  if (quiet.empty() || held.empty())
    return std::fprintf(stderr, "lockout_bench: a stop did not reach the camera\n"), 1;
  const Figures q = figures(quiet), h = figures(held);

  // 2. Wrong tokens from one peer for five seconds, one connection each, as fast as answered.
  std::size_t checked = 0, refused = 0, other = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < 5s) {
    const int status =
        request(port, http::verb::get, "/api/v1/cameras", "",
                {{"Authorization", "Bearer guess-" + std::to_string(checked + refused)}})
            .status;
    status == 401 ? ++checked : status == 429 ? ++refused : ++other;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  gate.signal(SIGTERM);
  gate.wait(10000ms);

  std::printf("| figure | no strangers | 2048 held open | ratio |\n|---|---|---|---|\n");
  std::printf("| REST stop -> frame at the camera, median | %.2f ms | %.2f ms | %.2f |\n", q.median,
              h.median, h.median / q.median);
  std::printf("| REST stop -> frame at the camera, worst | %.2f ms | %.2f ms | %.2f |\n", q.worst,
              h.worst, h.worst / q.worst);
  std::printf("\n%zu stops each; strangers' connections closed to make room: %zu\n", quiet.size(),
              reopened);
  std::printf(
      "\nwrong tokens from one peer over %.1f s: %zu checked (%.2f/s), %zu refused "
      "unchecked with 429 (%.0f/s), %zu other\n",
      seconds, checked, checked / seconds, refused, refused / seconds, other);
  return 0;
}
