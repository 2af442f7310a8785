// ptzgate's ONVIF figures, side by side in one run on pseudo-terminals the benchmark reads:
//   1. an ONVIF ContinuousMove -> the first byte on an idle line, against a WebSocket hold ->
//      the first byte, alternately on the same gateway and line;
//   2. 64 ONVIF cameras (4 lines x 16) each polled with GetStatus 10 times a second, signed as
//      an NVR signs them (WS-Security password digests): the gateway's processor time and
//      memory, and a Stop -> its stop frame on a polled line, against the same on the idle
//      gateway before the polling starts.
// Usage: onvif_bench [ROUNDS] (default 15; medians and ratios are printed as a Markdown table).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "bench_measures.h"
#include "gate_bench_support.h"
#include "gate_fixture.h"
#include "pty_line.h"
#include "ptzgate/crypto.h"
#include "ptzgate/onvif/digest.h"
#include "ptzgate/onvif/values.h"

namespace {

using namespace gate_testing;
using namespace testing_support;
using tools_testing::Pty;
using BenchClock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr const char* kPassword = "a long secret";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "onvif_bench: %s\n", what.c_str());
  exit(1);
}

std::string frame(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}
std::string stopFrame(int address) { return frame({0xFF, address, 0, 0, 0, 0, address & 0xFF}); }

// A WS-Security header for user nvr, fresh for each request as a client makes it.
std::string security() {
  unsigned char raw[16];
  ptzgate::randomBytes(raw, sizeof raw);
  const std::string nonce(reinterpret_cast<const char*>(raw), sizeof raw);
  const std::string created = ptzgate::onvif::dateTimeText(std::chrono::system_clock::now());
  return "<Security xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><UsernameToken><Username>nvr</Username>"
         "<Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
         ptzgate::onvif::passwordDigest(nonce, created, kPassword) + "</Password><Nonce>" +
         ptzgate::onvif::base64Encode(nonce) + "</Nonce><Created>" + created +
         "</Created></UsernameToken></Security>";
}

std::string soap(const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header>" + security() +
         "</s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

const std::string kPtz = "xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\"";
std::string continuousMove() {
  return soap("<ContinuousMove " + kPtz +
              "><ProfileToken>profile_1</ProfileToken><Velocity><PanTilt "
              "xmlns=\"http://www.onvif.org/ver10/schema\" x=\"-1\" y=\"0\"/></Velocity>"
              "<Timeout>PT5S</Timeout></ContinuousMove>");
}
std::string stopRequest() {
  return soap("<Stop " + kPtz + "><ProfileToken>profile_1</ProfileToken></Stop>");
}
std::string getStatus() {
  return soap("<GetStatus " + kPtz + "><ProfileToken>profile_1</ProfileToken></GetStatus>");
}

// One kept-alive HTTP connection to a device, as an NVR keeps one.
class Device {
 public:
  explicit Device(uint16_t port) : port_(port), socket_(io_) {}
  bool post(const std::string& body) {
    boost::system::error_code ec;
    if (!socket_.is_open()) {
      socket_.connect({net::ip::make_address("127.0.0.1"), port_}, ec);
      if (ec) return false;
    }
    http::request<http::string_body> req{http::verb::post, "/onvif/device_service", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::content_type, "application/soap+xml");
    req.body() = body;
    req.prepare_payload();
    http::write(socket_, req, ec);
    http::response<http::string_body> res;
    if (!ec) http::read(socket_, buffer_, res, ec);
    if (ec || res.result_int() != 200) {
      socket_.close(ec);
      return false;
    }
    return true;
  }

 private:
  uint16_t port_;
  net::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// A gateway whose every camera is an ONVIF device, with the port each device listens on.
struct Gate {
  gate_bench::Gate gate;
  decltype(gate_bench::Gate::process)& process;
  uint16_t port = 0;
  std::vector<uint16_t> devices;  // in camera order
  Gate(const std::string& dir, const std::vector<std::string>& ptys, int camerasPerLine)
      : gate(dir, linesOf(ptys, camerasPerLine), 0,
             std::string(", \"onvif\": {\"users\": [{\"name\": \"nvr\", \"password\": \"") +
                 kPassword + "\"}]}",
             "onvif_bench"),
        process(gate.process),
        port(gate.port) {
    for (std::size_t i = 0; i < ptys.size() * static_cast<std::size_t>(camerasPerLine); ++i) {
      const auto device = gate.process->readLine(10000ms);
      const auto colon = device ? device->rfind(':') : std::string::npos;
      if (colon == std::string::npos) fail("a device did not say where it listens");
      devices.push_back(static_cast<uint16_t>(std::stoi(device->substr(colon + 1))));
    }
  }
  static std::string linesOf(const std::vector<std::string>& ptys, int camerasPerLine) {
    std::string lines;
    for (std::size_t l = 0; l < ptys.size(); ++l)
      lines += std::string(l ? ", " : "") +
               gate_bench::lineJson(ptys[l], camerasPerLine,
                                    1 + static_cast<int>(l) * camerasPerLine,
                                    ", \"onvif\": {\"port\": 0}");
    return lines;
  }
};

// Stop -> the whole stop frame of camera 1 (address 1) on `pty`, in frame times, `rounds` times.
std::vector<double> stopLatency(Device& camera, Pty& pty, int rounds) {
  const double frameMs = Ms(kFrameTime).count();
  std::vector<double> out;
  for (int r = 0; r < rounds; ++r) {
    if (!camera.post(continuousMove())) fail("ContinuousMove was refused");
    if (pty.read(5000ms).empty()) fail("the move sent nothing");
    std::this_thread::sleep_for(50ms);
    pty.drain();
    const auto start = BenchClock::now();
    if (!camera.post(stopRequest())) fail("Stop was refused");
    const auto stopped = pty.waitFrame(stopFrame(1), 5000ms);
    if (!stopped) fail("the Stop sent no stop");
    out.push_back(Ms(*stopped - start).count() / frameMs);
    pty.drain();
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  ScratchDir dir;

  // 1. ContinuousMove -> first byte against a WebSocket hold -> first byte, alternately.
  std::vector<double> onvifMs, wsMs;
  {
    Pty pty;
    Gate gate(dir.path(), {pty.path}, 1);
    Device camera(gate.devices[0]);
    WsClient ws;
    if (!ws.connect(gate.port)) fail("no WebSocket");
    for (int r = 0; r < rounds; ++r) {
      const std::string move = continuousMove();  // signed before the clock starts
      auto start = BenchClock::now();
      if (!camera.post(move)) fail("ContinuousMove was refused");
      if (pty.read(5000ms).empty()) fail("ContinuousMove sent nothing");
      onvifMs.push_back(Ms(BenchClock::now() - start).count());
      camera.post(stopRequest());
      pty.waitFrame(stopFrame(1), 5000ms);
      pty.drain();

      start = BenchClock::now();
      ws.send(hold(1, "left"));
      if (pty.read(5000ms).empty()) fail("the hold sent nothing");
      wsMs.push_back(Ms(BenchClock::now() - start).count());
      ws.send(release(1));
      pty.waitFrame(stopFrame(1), 5000ms);
      pty.drain();
    }
  }

  // 2. 64 cameras polled 10 times a second each; the stop on the first line before and during.
  std::vector<double> idleStop, polledStop;
  double cpuPercent = 0;
  long rssKiB = 0, hwmKiB = 0, rssBeforeKiB = 0;
  std::size_t polls = 0, refused = 0;
  double pollSeconds = 0;
  {
    std::vector<std::unique_ptr<Pty>> ptys;
    std::vector<std::string> paths;
    for (int l = 0; l < 4; ++l) {
      ptys.push_back(std::make_unique<Pty>());
      paths.push_back(ptys.back()->path);
    }
    Gate gate(dir.path(), paths, 16);
    Device first(gate.devices[0]);
    idleStop = stopLatency(first, *ptys[0], rounds);
    rssBeforeKiB = statusKiB(gate.process->pid(), "VmRSS");

    std::atomic<bool> running{true};
    std::atomic<std::size_t> done{0}, failed{0};
    std::vector<std::thread> readers;
    for (int l = 1; l < 4; ++l)
      readers.emplace_back([&, l] {
        while (running) ptys[l]->read(50ms);
      });
    // 8 pollers of 8 cameras each, every camera every 100 ms; camera 1 is the stop's, and is
    // polled too.
    std::vector<std::thread> pollers;
    for (int p = 0; p < 8; ++p) {
      pollers.emplace_back([&, p] {
        std::vector<std::unique_ptr<Device>> mine;
        for (int c = 0; c < 8; ++c)
          mine.push_back(std::make_unique<Device>(gate.devices[p * 8 + c]));
        auto next = BenchClock::now() + std::chrono::milliseconds(p * 12);
        while (running) {
          for (auto& d : mine) (d->post(getStatus()) ? done : failed)++;
          next += 100ms;
          std::this_thread::sleep_until(next);
        }
      });
    }
    std::this_thread::sleep_for(1s);  // every poller is in
    const double cpu0 = cpuSeconds(gate.process->pid());
    const std::size_t polls0 = done;
    const auto t0 = BenchClock::now();
    std::thread stopper([&] { polledStop = stopLatency(first, *ptys[0], rounds); });
    std::this_thread::sleep_for(10s);
    stopper.join();
    pollSeconds = std::chrono::duration<double>(BenchClock::now() - t0).count();
    cpuPercent = 100.0 * (cpuSeconds(gate.process->pid()) - cpu0) / pollSeconds;
    polls = done - polls0;
    refused = failed;
    rssKiB = statusKiB(gate.process->pid(), "VmRSS");
    hwmKiB = statusKiB(gate.process->pid(), "VmHWM");
    running = false;
    for (auto& t : pollers) t.join();
    for (auto& t : readers) t.join();
  }

  std::printf("| figure | median | ratio |\n|---|---|---|\n");
  std::printf(
      "| ONVIF ContinuousMove -> first byte, idle line (%d rounds) | %.2f ms | %.2f of "
      "the WebSocket hold's |\n",
      rounds, median(onvifMs), median(onvifMs) / median(wsMs));
  std::printf("| WebSocket hold -> first byte, same gateway and line | %.2f ms | 1 |\n",
              median(wsMs));
  std::printf(
      "| GetStatus polls answered, 64 cameras x 10/s | %.0f/s (%zu refused) | %.3f of "
      "640/s |\n",
      static_cast<double>(polls) / pollSeconds, refused,
      static_cast<double>(polls) / pollSeconds / 640.0);
  std::printf("| gateway processor time while polled | %.1f %% of one core | |\n", cpuPercent);
  std::printf(
      "| gateway memory while polled | %ld KiB resident (peak %ld KiB; %ld KiB before) "
      "| %.2f of before |\n",
      rssKiB, hwmKiB, rssBeforeKiB,
      static_cast<double>(rssKiB) / static_cast<double>(rssBeforeKiB));
  std::printf(
      "| Stop -> its stop frame, polled line (%d rounds) | %.2f frame times (max %.2f) | "
      "%.2f of the idle gateway's |\n",
      rounds, median(polledStop), *std::max_element(polledStop.begin(), polledStop.end()),
      median(polledStop) / median(idleStop));
  std::printf("| Stop -> its stop frame, idle gateway | %.2f frame times | 1 |\n",
              median(idleStop));
  return 0;
}
