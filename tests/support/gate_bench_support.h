// What the gateway's benchmarks share: frames as bytes, a gateway started on a configuration of
// its own, and the measures of bench_measures.h.
#ifndef TESTS_SUPPORT_GATE_BENCH_SUPPORT_H
#define TESTS_SUPPORT_GATE_BENCH_SUPPORT_H

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "bench_measures.h"
#include "child_process.h"

namespace gate_bench {

using namespace std::chrono_literals;
using tools_testing::ChildProcess;

inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}
inline std::string stopFrame(int address) {
  return bytes({0xFF, address, 0, 0, 0, 0, (address)&0xFF});
}

// The measures every benchmark takes the same way.
using testing_support::cpuSeconds;
using testing_support::median;
using testing_support::statusKiB;

#ifdef PTZGATE_PATH
// For a benchmark built with the programs' paths (PTZGATE_PATH, PTZ_MODULE_PATH).
struct Gate {
  std::unique_ptr<ChildProcess> process;
  uint16_t port = 0;
  // `holdMs`: 0 leaves the gateway's own; `extra`: further members of the configuration
  // (", \"mqtt\": {...}"); `name`: of its file in `dir`, one per gateway of the run.
  Gate(const std::string& dir, const std::string& linesJson, int holdMs,
       const std::string& extra = "", const std::string& name = "bench") {
    const std::string config = dir + "/" + name + ".json";
    std::ofstream(config) << "{\"listen\": \"127.0.0.1:0\""
                          << (holdMs > 0 ? ", \"hold_ms\": " + std::to_string(holdMs) : "")
                          << ", \"lines\": [" << linesJson << "]" << extra << "}";
    process = std::make_unique<ChildProcess>(
        std::vector<std::string>{PTZGATE_PATH, "--config", config, "--module", PTZ_MODULE_PATH,
                                 "--state-dir", dir},
        dir);
    const auto line = process->readLine(10000ms);
    const std::string prefix = "listening on http://127.0.0.1:";
    if (!line || line->rfind(prefix, 0) != 0) {
      std::fprintf(stderr, "the gateway did not start: %s\n", process->errors().c_str());
      exit(1);
    }
    port = static_cast<uint16_t>(std::stoi(line->substr(prefix.size())));
  }
  ~Gate() {
    process->signal(SIGTERM);
    process->wait(10000ms);
  }
};
#endif

// `cameraExtra`: further members of each camera (", \"onvif\": {...}").
inline std::string lineJson(const std::string& device, int cameras, int firstId,
                            const std::string& cameraExtra = "") {
  std::string s = "{\"device\": \"" + device + "\", \"cameras\": [";
  for (int i = 0; i < cameras; ++i) {
    s += (i ? ", " : "") + std::string("{\"id\": ") + std::to_string(firstId + i) +
         ", \"address\": " + std::to_string(i + 1) + cameraExtra + "}";
  }
  return s + "]}";
}

}  // namespace gate_bench

#endif
