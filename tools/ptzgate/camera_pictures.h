// The cameras' pictures for the page. A snapshot is fetched by the gateway: at most 4 MB and 3 s
// a picture, only a JPEG passed on, the encoder's credentials sent to the encoder and nowhere
// else. Pages that ask at once share one fetch, and a picture (or failure) younger than half a
// second is handed out again, so that many pages refreshing cost the encoder two requests a
// second a camera at most. A video page is the browser's to load, in a frame the page's policy
// allows for exactly the origins configured.
#ifndef TOOLS_PTZGATE_CAMERA_PICTURES_H
#define TOOLS_PTZGATE_CAMERA_PICTURES_H

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/core.h"
#include "ptzgate/config.h"
#include "ptzgate/picture_urls.h"

namespace ptzgate {

struct Snapshot {
  int status = 200;   // 200, or the HTTP status the page gets: 502 (the encoder failed), 504
  std::string jpeg;   // when 200
  std::string error;  // otherwise, one line
};

class CameraPictures {
 public:
  static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;
  static constexpr std::chrono::seconds kMaxTime{3};
  static constexpr std::chrono::milliseconds kReuse{500};

  // The snapshot URLs of the configuration's cameras (checked when it was read).
  CameraPictures(boost::asio::io_context& io, const Config& config);
  ~CameraPictures();
  CameraPictures(const CameraPictures&) = delete;
  CameraPictures& operator=(const CameraPictures&) = delete;

  bool hasSnapshot(uint64_t camera) const { return sources_.count(camera) != 0; }
  // The camera's video page, or empty.
  std::string video(uint64_t camera) const;
  // The video pages' origins, space-separated (a policy's source list), or empty.
  const std::string& frameSources() const { return frameSources_; }
  // The camera's newest picture, on the loop's thread; `done` runs once, on the loop, unless the
  // proxy goes first (then it is dropped, with what it holds).
  void fetch(uint64_t camera, std::function<void(const Snapshot&)> done);
  // Gives up every fetch on its way; what waits for one is dropped unanswered.
  void cancel();
  // Takes a reread configuration's pictures. A camera whose snapshot URL is kept goes on as it
  // was; one whose URL changed gives up its fetch and starts again from the new one for those
  // waiting; one without a snapshot now answers those waiting 404.
  void reconfigure(const Config& config);

 private:
  struct Fetch;
  struct Camera {
    std::string url;  // as configured, to tell a changed one
    SnapshotSource source;
    std::shared_ptr<Fetch> running;
    std::vector<std::function<void(const Snapshot&)>> waiting;
    std::optional<Snapshot> last;
    ptztools::Clock::time_point lastAt{};
  };
  void start(uint64_t id, Camera& camera);
  void finished(uint64_t camera, const Snapshot& snapshot);

  boost::asio::io_context& io_;
  std::map<uint64_t, Camera> sources_;
  std::map<uint64_t, std::string> videos_;
  std::string frameSources_;
};

}  // namespace ptzgate

#endif
