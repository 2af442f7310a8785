// ptzgate's figures, measured side by side in one run on pseudo-terminals whose far end this
// program reads itself (so a byte's arrival is seen as soon as it is written):
//   1. a WebSocket hold -> the first byte on an idle line, against ptzhost's start -> first byte;
//   2. a release -> its whole stop frame on a line busy with other cameras' frames, in frame times;
//   3. 4 lines x 16 cameras with 50 clients holding and releasing: frames per line against the
//      line's limit, and the gateway's memory and processor time.
// Usage: gate_bench [ROUNDS] (default 15; medians and ratios are printed as a Markdown table).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "gate_bench_support.h"
#include "gate_fixture.h"
#include "pty_line.h"

namespace {

using namespace gate_testing;
using namespace gate_bench;
using tools_testing::Pty;
using Ms = std::chrono::duration<double, std::milli>;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "gate_bench: %s\n", what);
  exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  testing_support::ScratchDir dir;
  const double frameMs = Ms(kFrameTime).count();
  const std::string left1 = bytes({0xFF, 1, 0, 4, 0x31, 0x31, 0x67});

  // 1. Hold -> first byte, against ptzhost's start -> first byte, alternately.
  std::vector<double> gateMs, hostMs;
  {
    Pty gatePty, hostPty;
    Gate gate(dir.path(), lineJson(gatePty.path, 1, 1), 500);
    WsClient ws;
    if (!ws.connect(gate.port)) fail("no WebSocket");
    for (int r = 0; r < rounds; ++r) {
      auto start = Clock::now();
      ws.send(hold(1, "left"));
      if (gatePty.read(5000ms).empty()) fail("the hold sent nothing");
      gateMs.push_back(Ms(Clock::now() - start).count());
      ws.send(release(1));
      gatePty.waitFrame(stopFrame(1), 5000ms);
      gatePty.drain();

      start = Clock::now();
      ChildProcess host(
          {PTZHOST_PATH, "--module", PTZ_MODULE_PATH, "--device", hostPty.path, "left", "stop"},
          dir.path());
      if (hostPty.read(5000ms).empty()) fail("ptzhost sent nothing");
      hostMs.push_back(Ms(Clock::now() - start).count());
      host.wait(10000ms);
      hostPty.drain();
    }
  }

  // 2. Release -> its stop on a line that 15 other cameras keep busy (tours with no dwell and
  //    changing moves), in frame times from the release to the stop's last byte.
  std::vector<double> releaseFrames;
  {
    Pty busyPty;
    Gate gate(dir.path(), lineJson(busyPty.path, 16, 1), 500);
    for (int cam = 2; cam <= 16; ++cam)
      command(gate.port, cam, cam % 2 ? "tour 1:50:50:0 2:50:50:0" : "goto 1");
    std::atomic<bool> busy{true};
    std::thread mover([&] {
      WsClient m;
      if (!m.connect(gate.port)) return;
      for (int i = 0; busy; ++i) {
        m.send(hold(2 * (1 + i % 7) + 2, i % 2 ? "left" : "right"));
        std::this_thread::sleep_for(5ms);
      }
    });
    std::thread reader([&] {
      while (busy) busyPty.read(50ms);  // keeps the line flowing until the measurement reads
    });
    std::this_thread::sleep_for(500ms);
    busy = false;
    reader.join();
    busy = true;  // the mover goes on
    WsClient ws;
    if (!ws.connect(gate.port)) fail("no WebSocket");
    for (int r = 0; r < rounds; ++r) {
      ws.send(hold(1, "left"));
      busyPty.waitFrame(left1, 5000ms);
      std::this_thread::sleep_for(100ms);
      busyPty.pending.clear();
      const auto start = Clock::now();
      ws.send(release(1));
      const auto stopped = busyPty.waitFrame(stopFrame(1), 5000ms);
      if (!stopped) fail("the release sent no stop");
      releaseFrames.push_back(Ms(*stopped - start).count() / frameMs);
    }
    busy = false;
    mover.join();
    for (int cam = 3; cam <= 16; cam += 2) command(gate.port, cam, "tour-stop");
  }

  // 3. 4 lines x 16 cameras, 50 clients each holding its own camera, re-arming every hold_ms/3
  //    and releasing now and then, for 10 s.
  std::vector<double> perLine;
  double cpuPercent = 0;
  long rssKiB = 0, hwmKiB = 0;
  {
    std::vector<std::unique_ptr<Pty>> ptys;
    std::string lines;
    for (int l = 0; l < 4; ++l) {
      ptys.push_back(std::make_unique<Pty>());
      lines += (l ? ", " : "") + lineJson(ptys.back()->path, 16, 1 + 16 * l);
    }
    Gate gate(dir.path(), lines, 300);
    std::atomic<bool> running{true};
    std::vector<std::size_t> bytesPerLine(4, 0);
    std::vector<std::thread> readers;
    for (int l = 0; l < 4; ++l) {
      readers.emplace_back([&, l] {
        while (running) bytesPerLine[l] += ptys[l]->read(50ms).size();
      });
    }
    std::vector<std::thread> clients;
    for (int c = 0; c < 50; ++c) {
      clients.emplace_back([&, c] {
        WsClient ws;
        if (!ws.connect(gate.port)) return;
        std::mt19937 random(c);
        const char* moves[] = {"left", "right", "up", "down", "up-left", "down-right", "zoom-tele"};
        // 12 or 13 held cameras on each line.
        const uint64_t camera = 1 + (c % 4) * 16 + c / 4;
        auto next = Clock::now();
        while (running) {
          const bool releasing = random() % 8 == 0;
          ws.send(releasing ? release(camera) : hold(camera, moves[random() % 7]));
          next += 100ms;
          // Reads what the gateway sends meanwhile, as the page does.
          while (running && Clock::now() < next) {
            pollfd p{ws.socket().native_handle(), POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
            if (poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) > 0) ws.next();
          }
        }
      });
    }
    std::this_thread::sleep_for(1s);  // every client is in
    const double cpu0 = cpuSeconds(gate.process->pid());
    std::vector<std::size_t> bytes0 = bytesPerLine;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(10s);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu1 = cpuSeconds(gate.process->pid());
    for (int l = 0; l < 4; ++l)
      perLine.push_back(static_cast<double>(bytesPerLine[l] - bytes0[l]) / 7.0 / seconds);
    cpuPercent = 100.0 * (cpu1 - cpu0) / seconds;
    rssKiB = statusKiB(gate.process->pid(), "VmRSS");
    hwmKiB = statusKiB(gate.process->pid(), "VmHWM");
    running = false;
    for (auto& t : clients) t.join();
    for (auto& t : readers) t.join();
  }

  const double limit = 1000.0 / frameMs;
  std::printf("| figure | median | ratio |\n|---|---|---|\n");
  std::printf("| hold -> first byte, idle line (%d rounds) | %.2f ms | %.3f of ptzhost's |\n",
              rounds, median(gateMs), median(gateMs) / median(hostMs));
  std::printf("| ptzhost start -> first byte | %.2f ms | 1 |\n", median(hostMs));
  std::printf(
      "| release -> its stop, busy line (%d rounds) | %.2f frame times (max %.2f) | %.2f of the "
      "bound of 2 |\n",
      rounds, median(releaseFrames), *std::max_element(releaseFrames.begin(), releaseFrames.end()),
      median(releaseFrames) / 2);
  for (int l = 0; l < 4; ++l)
    std::printf("| line %d, 16 cameras, 50 clients | %.1f frames/s | %.3f of the limit %.1f/s |\n",
                l + 1, perLine[l], perLine[l] / limit, limit);
  std::printf("| gateway processor time | %.1f %% of one core | |\n", cpuPercent);
  std::printf("| gateway memory | %ld KiB resident (peak %ld KiB) | |\n", rssKiB, hwmKiB);
  return 0;
}
