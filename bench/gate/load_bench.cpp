// ptzgate under load, side by side with a minimal gateway of the kind a user would write instead
// (baseline/baseline.js, Node.js with npm ws): the same lines (pseudo-terminals this program
// reads itself, so a frame's arrival is seen as it is written), the same configuration, and the
// same clients, WebSocket sessions that hold a camera at the page's rate (a hold every third of
// hold_ms), let go, pause and press again, or only watch, while every one reads what it is sent.
//
// For each load and each gateway, in one run: release -> stop latency (raw, and counted from when
// the stops released before it on the same line had gone out, in frame times), the stops lost,
// the line rate used, the gateway's processor time, what it sent its clients and its peak memory,
// the clients it dropped, whether it lived, and the cameras left moving (their last frame a
// move) once every client has let go and closed and the lines are quiet.
//
// Usage: load_bench NAME=PTZGATE,... [BASELINE_DIR] [SECONDS] [LOAD]: each ptzgate program named,
// and the baseline run with node from BASELINE_DIR (default: the source tree's
// bench/gate/baseline), one after the other for each load (or only the LOAD named). A PATH after
// "watch:" gets clients that each watch one camera (a holder its own, a watcher one in turn), as
// a page that shows one camera would; the others, and the baseline's, are told of every camera.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "bench_measures.h"
#include "child_process.h"
#include "pty_line.h"
#include "scratch_dir.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;
using testing_support::cpuSeconds;
using testing_support::statusKiB;

constexpr double kFrameMs = 70.0 / 2.4;  // 7 bytes of 10 bits at 2400 bps
constexpr int kHoldMs = 500;

struct Load {
  const char* name;
  int lines;
  int camerasPerLine;
  int clients;
  // A camera's address on its line: from 1, or from 0 where a line has all 256.
  int address(int index) const { return index + (camerasPerLine < 256 ? 1 : 0); }
};
// The clients' loops: the load is spread over threads so that the generator keeps up.
constexpr int kClientThreads = 8;

// A frame as a line received it.
struct Arrival {
  Clock::time_point at;
  int line;
  uint8_t address;
  bool move;  // a standard frame with something set
  bool stop;  // the all-zero standard frame
};

// Reads every line's far end on a thread of its own and records each frame as it comes.
class Wire {
 public:
  explicit Wire(int lines) : ptys_(lines) {
    for (auto& pty : ptys_) pty = std::make_unique<tools_testing::Pty>();
    buffers_.resize(lines);
    reader_ = std::thread([this] { read(); });
  }
  ~Wire() {
    running_ = false;
    reader_.join();
  }
  const std::string& path(int line) const { return ptys_[line]->path; }
  std::vector<Arrival> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }

 private:
  void read() {
    std::vector<pollfd> fds;
    for (auto& pty : ptys_) fds.push_back(pollfd{pty->master, POLLIN, 0});
    while (running_) {
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      const auto now = Clock::now();
      for (std::size_t l = 0; l < fds.size(); ++l) {
        if (!(fds[l].revents & POLLIN)) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[l].fd, buf, sizeof buf);
        if (n <= 0) continue;
        std::string& b = buffers_[l];
        b.append(buf, static_cast<std::size_t>(n));
        std::lock_guard<std::mutex> lock(mutex_);
        while (b.size() >= 7) {
          if (static_cast<uint8_t>(b[0]) != 0xFF) {
            b.erase(0, 1);
            continue;
          }
          const auto c1 = static_cast<uint8_t>(b[2]), c2 = static_cast<uint8_t>(b[3]);
          const bool standard = !(c2 & 1);
          const bool any = c1 != 0 || c2 != 0;
          arrivals_.push_back(Arrival{now, static_cast<int>(l), static_cast<uint8_t>(b[1]),
                                      standard && any, standard && !any});
          b.erase(0, 7);
        }
      }
    }
  }

  std::vector<std::unique_ptr<tools_testing::Pty>> ptys_;
  std::vector<std::string> buffers_;
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  std::atomic<bool> running_{true};
  std::thread reader_;
};

// One page: connects, then holds its camera (if it has one) at the page's rate, or only reads.
class Client : public std::enable_shared_from_this<Client> {
 public:
  struct Record {
    std::vector<Clock::time_point> releases;
  };
  Client(net::io_context& io, uint16_t port, int camera, int watches, bool batch, uint32_t seed,
         const std::atomic<bool>& running, Record& record, std::atomic<int>& dropped,
         std::atomic<int>& greeted, std::atomic<uint64_t>& received)
      : ws_(io),
        timer_(io),
        port_(port),
        camera_(camera),
        watches_(watches),
        batch_(batch),
        random_(seed),
        running_(running),
        record_(record),
        dropped_(dropped),
        greeted_(greeted),
        received_(received) {}

  void start() {
    auto self = shared_from_this();
    beast::get_lowest_layer(ws_).async_connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), [self](beast::error_code ec) {
          if (ec) return self->lost();
          // As a browser's WebSocket: a release is not held back for the last hold's ACK.
          beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ec);
          self->ws_.async_handshake(
              "127.0.0.1", self->batch_ ? "/api/v1/ws?batch=1" : "/api/v1/ws",
              [self](beast::error_code ec2) {
                if (ec2) return self->lost();
                self->open_ = true;
                self->read();
                if (self->watches_ > 0)
                  self->send("{\"watch\":[" + std::to_string(self->watches_) + "]}");
                if (self->camera_ > 0) self->pause();
              });
        });
  }
  // Lets go of what it holds and closes.
  void finish() {
    auto self = shared_from_this();
    timer_.cancel();
    if (!open_) return;
    if (holding_) sendRelease();
    send("", true);
  }

 private:
  void lost() {
    if (!finishing_) ++dropped_;
    open_ = false;
  }
  void read() {
    auto self = shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, std::size_t bytes) {
      self->received_ += bytes;
      if (ec) {
        if (self->open_ && !self->closing_) self->lost();
        self->open_ = false;
        return;
      }
      self->buffer_.consume(self->buffer_.size());
      if (!self->hello_) {
        self->hello_ = true;  // the hello
        ++self->greeted_;
      }
      self->read();
    });
  }
  void pause() {
    holding_ = false;
    timer_.expires_after(std::chrono::milliseconds(200 + random_() % 400));
    auto self = shared_from_this();
    timer_.async_wait([self](beast::error_code ec) {
      if (!ec && self->running_) self->press();
    });
  }
  void press() {
    static const char* kMoves[] = {"left", "right", "up", "down"};
    move_ = kMoves[random_() % 4];
    holdUntil_ = Clock::now() + std::chrono::milliseconds(300 + random_() % 700);
    holding_ = true;
    repeat();
  }
  void repeat() {
    if (!running_ || !open_) return;
    if (Clock::now() >= holdUntil_) {
      sendRelease();
      return pause();
    }
    send("{\"camera\":" + std::to_string(camera_) + ",\"hold\":\"" + move_ + "\"}");
    timer_.expires_after(std::chrono::milliseconds(kHoldMs / 3));
    auto self = shared_from_this();
    timer_.async_wait([self](beast::error_code ec) {
      if (!ec) self->repeat();
    });
  }
  void sendRelease() {
    holding_ = false;
    record_.releases.push_back(Clock::now());
    send("{\"camera\":" + std::to_string(camera_) + ",\"release\":true}");
  }
  void send(std::string text, bool close = false) {
    out_.push_back({std::move(text), close});
    if (!writing_) writeNext();
  }
  void writeNext() {
    if (out_.empty() || !open_) return;
    writing_ = true;
    auto self = shared_from_this();
    if (out_.front().second) {
      closing_ = true;
      finishing_ = true;
      ws_.async_close(websocket::close_code::normal, [self](beast::error_code) {
        self->writing_ = false;
        self->open_ = false;
      });
      return;
    }
    ws_.text(true);
    ws_.async_write(net::buffer(out_.front().first), [self](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      self->out_.pop_front();
      if (ec) return self->lost();
      self->writeNext();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  uint16_t port_;
  int camera_;   // 0: only watches
  int watches_;  // the one camera it is told of; 0: every camera
  bool batch_;
  std::mt19937 random_;
  const std::atomic<bool>& running_;
  Record& record_;
  std::atomic<int>& dropped_;
  std::atomic<int>& greeted_;
  std::atomic<uint64_t>& received_;
  bool hello_ = false;
  std::deque<std::pair<std::string, bool>> out_;
  std::string move_;
  Clock::time_point holdUntil_{};
  bool open_ = false, writing_ = false, holding_ = false, closing_ = false, finishing_ = false;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

struct Result {
  double stopP50 = 0, stopP99 = 0, queuedP50 = 0, queuedP99 = 0;  // ms; frame times
  int releases = 0, lost = 0, leftMoving = 0, dropped = 0;
  double sentMiB = 0;   // what the gateway sent its clients in the measured window
  double lineRate = 0;  // of what the lines allow
  double cpu = 0;       // seconds of processor time
  long peak = 0;
  bool lived = true;
  int camerasServed = 0, cameras = 0;
};

Result run(const Load& load, const std::vector<std::string>& program, bool batch, bool watchOne,
           double seconds, const std::string& dir) {
  Result result;
  Wire wire(load.lines);
  std::string lines;
  for (int l = 0; l < load.lines; ++l) {
    lines += std::string(l ? ", " : "") + "{\"device\": \"" + wire.path(l) + "\", \"cameras\": [";
    for (int c = 0; c < load.camerasPerLine; ++c)
      lines += std::string(c ? ", " : "") +
               "{\"id\": " + std::to_string(l * load.camerasPerLine + c + 1) +
               ", \"address\": " + std::to_string(load.address(c)) + "}";
    lines += "]}";
  }
  const std::string config = dir + "/load.json";
  std::ofstream(config) << "{\"listen\": \"127.0.0.1:0\", \"hold_ms\": " << kHoldMs
                        << ", \"lines\": [" << lines << "]}";
  chmod(config.c_str(), 0600);  // it holds the token hashes: ptzgate reads it only if private
  std::vector<std::string> argv = program;
  argv.push_back(config);
  if (program[0] != NODE_PATH) {
    // ptzgate keeps its speed store in a folder of its own, never the current one.
    argv.push_back("--state-dir");
    argv.push_back(dir);
  }
  tools_testing::ChildProcess gate(argv, dir);
  const auto first = gate.readLine(10000ms);
  const std::string prefix = "listening on http://127.0.0.1:";
  if (!first || first->rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "load_bench: %s did not start: %s\n", program[0].c_str(),
                 gate.errors().c_str());
    exit(1);
  }
  const uint16_t port = static_cast<uint16_t>(std::stoi(first->substr(prefix.size())));

  const int cameras = load.lines * load.camerasPerLine;
  result.cameras = cameras;
  std::atomic<bool> running{true};
  std::atomic<int> dropped{0};
  std::atomic<int> greeted{0};
  std::atomic<uint64_t> received{0};
  std::vector<Client::Record> records(cameras + 1);
  std::vector<std::unique_ptr<net::io_context>> ios;
  for (int t = 0; t < kClientThreads; ++t) ios.push_back(std::make_unique<net::io_context>());
  std::vector<std::shared_ptr<Client>> clients;
  for (int i = 0; i < load.clients; ++i) {
    // One holder for each camera while there are cameras; the others watch.
    const int camera = i < cameras ? i + 1 : 0;
    const int watches = watchOne ? i % cameras + 1 : 0;
    clients.push_back(std::make_shared<Client>(*ios[i % kClientThreads], port, camera, watches,
                                               batch, static_cast<uint32_t>(i), running,
                                               records[camera], dropped, greeted, received));
    clients.back()->start();
  }
  std::vector<std::thread> loops;
  for (auto& io : ios) {
    loops.emplace_back([&io] {
      auto work = net::make_work_guard(*io);
      io->run();
    });
  }
  // Every client is in and greeted, and the holds have been going for a while.
  const auto connecting = Clock::now() + 60s;
  while (greeted < load.clients && Clock::now() < connecting) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(1s);
  const double cpu0 = cpuSeconds(gate.pid());
  const uint64_t received0 = received;
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto t1 = Clock::now();
  const double cpu1 = cpuSeconds(gate.pid());
  result.cpu = cpu1 - cpu0;
  result.sentMiB = static_cast<double>(received - received0) / (1024.0 * 1024.0);
  result.peak = statusKiB(gate.pid(), "VmHWM");
  running = false;
  for (std::size_t i = 0; i < clients.size(); ++i)
    net::post(*ios[i % kClientThreads], [c = clients[i]] { c->finish(); });
  // Every client lets go and closes; then the lines go quiet (the stops still queued on a full
  // line go out first: a stop is lost only when it never comes).
  std::size_t seen = wire.take().size();
  auto quietSince = Clock::now();
  const auto drainBound = Clock::now() + 30s;
  while (Clock::now() - quietSince < 1s && Clock::now() < drainBound) {
    std::this_thread::sleep_for(100ms);
    const std::size_t now = wire.take().size();
    if (now != seen) {
      seen = now;
      quietSince = Clock::now();
    }
  }
  result.lived = !gate.wait(0ms).has_value();
  for (auto& io : ios) io->stop();
  for (auto& t : loops) t.join();
  clients.clear();
  result.dropped = dropped;
  const std::vector<Arrival> arrivals = wire.take();

  // Per camera: its frames in order; per line: its stops in order.
  std::map<std::pair<int, int>, std::vector<const Arrival*>> byCamera;
  std::vector<std::vector<Clock::time_point>> stopsOnLine(load.lines);
  std::size_t inWindow = 0;
  for (const Arrival& a : arrivals) {
    byCamera[{a.line, a.address}].push_back(&a);
    if (a.stop) stopsOnLine[a.line].push_back(a.at);
    if (a.at >= t0 && a.at < t1) ++inWindow;
  }
  result.lineRate = static_cast<double>(inWindow) /
                    (std::chrono::duration<double, std::milli>(t1 - t0).count() / kFrameMs) /
                    load.lines;
  std::vector<double> raw, queued;
  for (int id = 1; id <= cameras; ++id) {
    const int line = (id - 1) / load.camerasPerLine;
    const int address = load.address((id - 1) % load.camerasPerLine);
    const auto& frames = byCamera[{line, address}];
    if (!frames.empty()) ++result.camerasServed;
    if (!frames.empty() && frames.back()->move) ++result.leftMoving;
    for (Clock::time_point r : records[id].releases) {
      if (r < t0 || r >= t1) continue;  // the measured window only
      ++result.releases;
      const Arrival* stop = nullptr;
      for (const Arrival* f : frames) {
        if (f->at >= r && f->stop) {
          stop = f;
          break;
        }
      }
      if (stop == nullptr) {
        ++result.lost;
        continue;
      }
      raw.push_back(Ms(stop->at - r).count());
      // The stops of this line that went out before it, after the release: the line's queue.
      Clock::time_point from = r;
      const auto& ls = stopsOnLine[line];
      auto it = std::lower_bound(ls.begin(), ls.end(), stop->at);
      if (it != ls.begin() && *std::prev(it) > from) from = *std::prev(it);
      queued.push_back(Ms(stop->at - from).count() / kFrameMs);
    }
  }
  result.stopP50 = percentile(raw, 0.5);
  result.stopP99 = percentile(raw, 0.99);
  result.queuedP50 = percentile(queued, 0.5);
  result.queuedP99 = percentile(queued, 0.99);
  gate.signal(SIGTERM);
  gate.wait(10000ms);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: load_bench GATEWAY [BASELINE_DIR] [SECONDS] [LOAD]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // NAME=PATH,...: each a ptzgate program to measure (a PATH after "plain:" gets clients that
  // take one message per event, as the page of today does, rather than batches). They run in a
  // scratch directory (their state dir): their paths are made absolute.
  struct Gateway {
    std::string name;
    std::vector<std::string> program;
    bool batch = true;
    bool watchOne = false;
  };
  std::vector<Gateway> gateways;
  std::stringstream list(argv[1]);
  for (std::string item; std::getline(list, item, ',');) {
    Gateway g;
    const auto eq = item.find('=');
    g.name = eq == std::string::npos ? "ptzgate" : item.substr(0, eq);
    std::string path = eq == std::string::npos ? item : item.substr(eq + 1);
    if (path.rfind("plain:", 0) == 0) {
      g.batch = false;
      path = path.substr(6);
    }
    if (path.rfind("watch:", 0) == 0) {
      g.watchOne = true;
      path = path.substr(6);
    }
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) {
      std::fprintf(stderr, "load_bench: no program %s\n", path.c_str());
      return 2;
    }
    g.program = {real, "--module", PTZ_MODULE_PATH, "--config"};
    free(real);
    gateways.push_back(g);
  }
  const std::string baselineDir = argc > 2 && argv[2][0] ? argv[2] : BASELINE_DIR;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 5.0;
  const std::string only = argc > 4 ? argv[4] : "";
  testing_support::ScratchDir dir;
  const Load loads[] = {
      {"4 x 16, 50 clients", 4, 16, 50},     {"4 x 16, 500 clients", 4, 16, 500},
      {"4 x 16, 2000 clients", 4, 16, 2000}, {"1 x 16, 16 clients", 1, 16, 16},
      {"1 x 256, 256 clients", 1, 256, 256}, {"16 x 16, 256 clients", 16, 16, 256},
  };
  gateways.push_back(Gateway{"baseline", {NODE_PATH, baselineDir + "/baseline.js"}, false});
  std::printf(
      "| load | gateway | release->stop p50 / p99 ms | queued p50 / p99 frame times | stops lost "
      "| line rate | CPU s | to clients MiB | peak MiB | dropped | lived | served | left moving |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Load& load : loads) {
    if (!only.empty() && only != load.name) continue;
    for (const Gateway& side : gateways) {
      const Result r = run(load, side.program, side.batch, side.watchOne, seconds, dir.path());
      std::printf(
          "| %s | %s | %.1f / %.1f | %.2f / %.2f | %d of %d | %.2f | %.2f | %.1f | %.1f | %d | %s "
          "| %d of %d | %d |\n",
          load.name, side.name.c_str(), r.stopP50, r.stopP99, r.queuedP50, r.queuedP99, r.lost,
          r.releases, r.lineRate, r.cpu, r.sentMiB, static_cast<double>(r.peak) / 1024.0, r.dropped,
          r.lived ? "yes" : "NO", r.camerasServed, r.cameras, r.leftMoving);
      std::fflush(stdout);
    }
  }
  return 0;
}
