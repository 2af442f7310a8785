/*
 * Fetches cameras' snapshots over HTTP and shares each answer among those who asked. fetch answers
 * from the last result while it is fresh, and otherwise queues the caller and starts a Fetch if
 * none is running. The Fetch goes through resolve, connect, write and read, and ends in finish,
 * which calls finished to store the result and answer the queue. reconfigure and cancel may step
 * in between: they abandon a running Fetch, after which it never calls back. The state is
 * unlocked, so calls belong on the thread that runs the io_context.
 */
#include "ptzgate/camera_pictures.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace ptzgate {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

std::string base64(const std::string& in) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for an empty string.
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                       static_cast<unsigned char>(in[i + 1]) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
  }
  // One byte left over gives two digits and two '=', two bytes give three digits and one '='. "M"
  // is 77: 77 >> 2 is 19, 'T', and its low two bits shifted up give 16, 'Q', so the result is
  // "TQ=="; "Ma" gives "TWE=".
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v =
        static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
  }
  return out;
}

Snapshot failure(int status, std::string error) {
  Snapshot s;
  s.status = status;
  s.error = std::move(error);
  return s;
}

}  // namespace

// One request to an encoder: resolve, connect, write, read, all within kMaxTime, the body within
// kMaxBytes. Its own shared pointer keeps it alive through its handlers.
struct CameraPictures::Fetch : std::enable_shared_from_this<Fetch> {
  // The source is copied, so that reconfigure can replace the camera's own while handlers here
  // still read this one.
  Fetch(boost::asio::io_context& io, const SnapshotSource& source,
        std::function<void(const Snapshot&)> done)
      : resolver(io), stream(io), deadline(io), source(source), done(std::move(done)) {}

  // Must be called on an object already held by a shared_ptr, since shared_from_this needs an
  // owner; that is why the constructor does not start the work.
  void start() {
    parser.body_limit(kMaxBytes);
    request = http::request<http::empty_body>(http::verb::get, source.target, 11);
    request.set(http::field::host, source.hostHeader);
    request.set(http::field::user_agent, "ptzgate");
    request.set(http::field::accept, "image/jpeg");
    if (!source.userInfo.empty())
      request.set(http::field::authorization, "Basic " + base64(source.userInfo));
    // One request for one connection: the encoder is told to close it after the answer.
    request.keep_alive(false);
    deadline.expires_after(kMaxTime);
    deadline.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      // An error here means that finish or abandon cancelled the timer, so there is nothing left
      // to time out.
      if (ec) return;
      // Set before the cancels: the step they interrupt ends with an "aborted" error, and end()
      // reads this flag to report 504 instead of 502. The timer itself does not answer.
      self->timedOut = true;
      self->resolver.cancel();
      self->stream.cancel();
    });
    resolver.async_resolve(
        source.host, source.port,
        [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type found) {
          if (ec) return self->end(ec, "cannot find " + self->source.host);
          self->stream.async_connect(found, [self](beast::error_code ec, const tcp::endpoint&) {
            if (ec) return self->end(ec, "cannot connect to " + self->source.hostHeader);
            self->write();
          });
        });
  }

  void write() {
    http::async_write(
        stream, request, [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec) return self->end(ec, "cannot send to " + self->source.hostHeader);
          http::async_read(self->stream, self->buffer, self->parser,
                           [self](beast::error_code ec, std::size_t) {
                             if (ec == http::error::body_limit)
                               return self->end({}, "the picture is larger than 4 MB");
                             if (ec)
                               return self->end(ec, "no answer from " + self->source.hostHeader);
                             self->answered();
                           });
        });
  }

  void answered() {
    const auto& res = parser.get();
    // Only 200 counts. A redirect is not followed and is reported like any other status.
    if (res.result() != http::status::ok)
      return end({}, "the encoder answered " + std::to_string(res.result_int()));
    const std::string& body = res.body();
    // A JPEG starts with its start-of-image marker; anything else (a login page, say) is not
    // handed to the browser.
    if (body.size() < 3 || static_cast<unsigned char>(body[0]) != 0xFF ||
        static_cast<unsigned char>(body[1]) != 0xD8 || static_cast<unsigned char>(body[2]) != 0xFF)
      return end({}, "the encoder's answer is not a JPEG");
    Snapshot s;
    s.jpeg = body;
    finish(s);
  }

  // An empty `ec` means that the encoder did answer but the answer was refused; then `what` is the
  // whole message, with no system error added.
  void end(beast::error_code ec, const std::string& what) {
    if (timedOut) return finish(failure(504, "the encoder gave no picture within 3 s"));
    finish(failure(502, ec ? what + ": " + ec.message() : what));
  }

  // Nothing more is told; the connection to the encoder closes.
  void abandon() {
    // Handlers still queued keep this object alive and may yet reach finish, which returns at once
    // on an empty `done`. So they never touch a CameraPictures that has been destroyed, or a
    // camera that has been erased.
    done = nullptr;
    deadline.cancel();
    resolver.cancel();
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
  }

  // Each outcome comes through here, and the first one wins: `done` is emptied, so a later call
  // does nothing.
  void finish(const Snapshot& s) {
    if (!done) return;
    deadline.cancel();
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
    // Moved out and cleared before the call, since the callback leads to finished(), which drops
    // the camera's pointer to this Fetch. The handler that led here still holds its own.
    auto call = std::move(done);
    done = nullptr;
    call(s);
  }

  tcp::resolver resolver;
  beast::tcp_stream stream;
  boost::asio::steady_timer deadline;
  beast::flat_buffer buffer;
  http::request<http::empty_body> request;
  http::response_parser<http::string_body> parser;
  SnapshotSource source;
  std::function<void(const Snapshot&)> done;
  bool timedOut = false;
};

CameraPictures::CameraPictures(boost::asio::io_context& io, const Config& config) : io_(io) {
  reconfigure(config);
}

CameraPictures::~CameraPictures() { cancel(); }

// The entries and their last pictures stay, so a later fetch works as before.
void CameraPictures::cancel() {
  for (auto& [id, camera] : sources_) {
    (void)id;
    if (camera.running) camera.running->abandon();
    camera.running.reset();
    // Taken out first: a waiter's connection may go as it is dropped.
    auto waiting = std::move(camera.waiting);
    camera.waiting.clear();
    waiting.clear();
  }
}

void CameraPictures::reconfigure(const Config& config) {
  videos_.clear();
  frameSources_.clear();
  std::map<uint64_t, std::string> snapshots;
  for (const LineConfig& line : config.lines) {
    for (const CameraConfig& camera : line.cameras) {
      if (!camera.video.empty()) {
        const VideoParse parsed = parseVideoUrl(camera.video);
        // A video whose URL does not parse is left out of both tables, so video() never names a
        // page whose origin is missing from frameSources_.
        if (parsed.origin) {
          videos_[camera.id] = camera.video;
          if ((" " + frameSources_ + " ").find(" " + *parsed.origin + " ") == std::string::npos)
            frameSources_ += (frameSources_.empty() ? "" : " ") + *parsed.origin;
        }
      }
      if (!camera.snapshot.empty()) snapshots[camera.id] = camera.snapshot;
    }
  }
  // Waiters of cameras that lost their snapshot are only collected here and called at the very
  // end, when sources_ is settled: a callback could call back into this object and upset the
  // loops.
  std::vector<std::function<void(const Snapshot&)>> gone;
  for (auto it = sources_.begin(); it != sources_.end();) {
    const auto kept = snapshots.find(it->first);
    // An unchanged URL keeps everything, including a fetch on its way and the last picture.
    if (kept != snapshots.end() && kept->second == it->second.url) {
      ++it;
      continue;
    }
    Camera& camera = it->second;
    // Abandoned before the entry may be erased: finished() looks the id up with at(), which would
    // throw for one that is gone.
    if (camera.running) camera.running->abandon();
    camera.running.reset();
    auto waiting = std::move(camera.waiting);
    camera.waiting.clear();
    if (kept == snapshots.end()) {
      for (auto& waiter : waiting) gone.push_back(std::move(waiter));
      it = sources_.erase(it);
      continue;
    }
    // Also drops the last picture, so that nothing from the old URL is handed out for the new one.
    // The empty url it leaves marks the entry for the loop below.
    camera = Camera{};
    camera.waiting = std::move(waiting);
    ++it;
  }
  for (const auto& [id, url] : snapshots) {
    const SnapshotParse parsed = parseSnapshotUrl(url);
    if (!parsed.source) continue;  // checked when the configuration was read
    Camera& camera = sources_[id];
    // A new or reset entry has an empty url and so never matches; only a kept camera is passed
    // over.
    if (camera.url == url) continue;
    camera.url = url;
    camera.source = *parsed.source;
    // Only those carried over from the old URL need a fetch now. Without any, the first call of
    // fetch starts one.
    if (!camera.waiting.empty()) start(id, camera);
  }
  for (auto& waiter : gone) waiter(failure(404, "the camera has no snapshot any more"));
}

std::string CameraPictures::video(uint64_t camera) const {
  auto it = videos_.find(camera);
  return it == videos_.end() ? std::string() : it->second;
}

void CameraPictures::fetch(uint64_t id, std::function<void(const Snapshot&)> done) {
  auto it = sources_.find(id);
  if (it == sources_.end()) {
    done(failure(404, "camera " + std::to_string(id) + " has no snapshot"));
    return;
  }
  Camera& camera = it->second;
  // With 500 ms, a result 499 ms old is handed out again and one of 500 ms is not. In this case
  // `done` runs before fetch returns, as it does for an unknown camera.
  if (camera.last && ptztools::Clock::now() - camera.lastAt < kReuse) {
    done(*camera.last);
    return;
  }
  // Queued whether or not a fetch is running: the one on its way answers this caller too.
  camera.waiting.push_back(std::move(done));
  if (!camera.running) start(id, camera);
}

void CameraPictures::start(uint64_t id, Camera& camera) {
  // The id is captured, not the Camera, because reconfigure may reset or erase the entry;
  // finished() looks it up again.
  camera.running = std::make_shared<Fetch>(io_, camera.source,
                                           [this, id](const Snapshot& s) { finished(id, s); });
  camera.running->start();
}

void CameraPictures::finished(uint64_t id, const Snapshot& snapshot) {
  Camera& camera = sources_.at(id);
  // Cleared before the waiters run, so that a waiter asking again does not find a finished fetch
  // and queue behind it for good.
  camera.running.reset();
  camera.last = snapshot;
  camera.lastAt = ptztools::Clock::now();
  // The queue is moved out first: a waiter may call fetch or reconfigure, which change
  // camera.waiting, and the loop must not walk a vector that changes.
  auto waiting = std::move(camera.waiting);
  camera.waiting.clear();
  for (auto& waiter : waiting) waiter(snapshot);
}

}  // namespace ptzgate
