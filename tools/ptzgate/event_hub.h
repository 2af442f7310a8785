// The camera service's events fanned out to the WebSocket clients, each rendered once and
// coalesced per client: a client gets every frame in order, but of each camera's state only the
// newest one not yet sent (a press and its release between two writes are one state), so what
// waits for a slow reader is bounded by the cameras, not by the traffic. The hub gathers what
// happened and hands it on in rounds: at the end of the loop's turn when the last round is
// kFlushEvery ago, else that long after it. So each client writes at most once a round however
// many events there are (2,000 clients and four busy lines would otherwise be a write to every
// client for every frame). A round a little longer than a frame time keeps the writes fewer
// than the frames, and a page still shows a change sooner than a person would notice. The
// clients are told in slices, each a handler of its own, so that a request that arrives
// meanwhile (a release, a stop) is not held up behind every client's write; and when telling
// every client takes longer than a round, the rounds stretch to twice that, so that the writes
// never take the whole loop.
//
// A client may name the cameras it watches (a page that shows one camera): it is then told
// only of those, so that what every client costs grows with what it watches rather than with
// every camera on every line.
#ifndef TOOLS_PTZGATE_EVENT_HUB_H
#define TOOLS_PTZGATE_EVENT_HUB_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/core.h"
#include "ptzgate/camera_service.h"

namespace ptzgate {

using EventText = std::shared_ptr<const std::string>;

class EventHub : public Subscriber {
 public:
  // A client of the hub: a WebSocket session.
  class Client {
   public:
    virtual ~Client() = default;
    // New events wait for take(); called on the loop, once per turn at most.
    virtual void eventsReady() = 0;
    // More than the bound of frames waits for this client: it is too slow to follow and goes
    // (it must leave() the hub). Called outside the hub's own rounds.
    virtual void fellBehind() = 0;
  };

  static constexpr std::chrono::milliseconds kFlushEvery{40};
  static constexpr std::chrono::milliseconds kLongestRound{250};
  // Clients told in one handler.
  static constexpr std::size_t kSlice = 64;

  // `maxFrames`: the frames that may wait for one client before it is dropped.
  EventHub(asio::io_context& io, CameraService& service, std::size_t maxFrames);
  ~EventHub() override;
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  void join(Client* client);
  void leave(Client* client);
  // The cameras `client` is told about from now on: these, or every camera (nothing, as a
  // client that never says). A camera it starts to watch is told with its state as it is: that
  // waits for the client's next take(), which its answer to the watch makes (no eventsReady()).
  void watch(Client* client, std::optional<std::vector<uint64_t>> cameras);
  // What waits for `client`, oldest first, taken: its frames in order, then the newest state of
  // each camera that changed since its last take.
  std::vector<EventText> take(Client* client);
  std::size_t waiting(const Client* client) const;

  // Subscriber
  void cameraChanged(uint64_t camera) override;
  void frameWritten(const FrameRecord& frame) override;
  void lineChanged(std::size_t line) override;
  void presetsChanged(uint64_t camera) override;

 private:
  struct Pending {
    std::optional<std::unordered_set<uint64_t>> watching;  // nothing: every camera
    bool watches(uint64_t camera) const { return !watching || watching->count(camera) != 0; }
    bool empty() const { return frames.empty() && states.empty() && presets.empty(); }
    // The last round that gave it something, and whether it had nothing before that round.
    uint64_t round = 0;
    bool wasEmpty = false;
    std::deque<EventText> frames;
    // camera -> its newest state (or presets) not yet taken, in the order they first changed
    struct State {
      uint64_t camera;
      uint32_t slot;  // see stateAt
      EventText text;
    };
    std::vector<State> states;
    // A camera's slot -> 1 + where its state stands in `states`, 0 for none: a state's place is
    // found without a hash or an allocation for each client (a round puts every changed camera
    // into every client told of it).
    std::vector<uint32_t> stateAt;
    std::vector<std::pair<uint64_t, EventText>> presets;
  };
  // A client and what waits for it (the node of pending_, which stays where it is).
  using Watcher = std::pair<Client*, Pending*>;

  void schedule();
  void flush();
  // The clients told of `camera`: those that watch every camera, then those that name it.
  template <typename Each>
  void eachWatcher(uint64_t camera, Each&& each);
  void unlist(Client* client, const Pending& p);
  void list(Client* client, Pending& p);
  // The camera's newest state into what waits for `p`, in place of an older one.
  static void putState(Pending& p, uint64_t camera, uint32_t slot, const EventText& text);
  // The camera's slot for Pending::stateAt: its own for as long as the hub lives.
  uint32_t slotOf(uint64_t camera);
  void forgetStates(Pending& p);
  void tell(std::shared_ptr<std::vector<Client*>> ready, std::size_t from);

  asio::io_context& io_;
  CameraService& service_;
  const std::size_t maxFrames_;
  std::vector<Client*> clients_;
  std::unordered_map<const Client*, Pending> pending_;
  // Who is told of what, so that a round costs what its events reach, not every client for
  // every event.
  std::vector<Watcher> watchingAll_;
  std::unordered_map<uint64_t, std::vector<Watcher>> watchers_;
  std::unordered_map<uint64_t, uint32_t> slots_;
  uint64_t rounds_ = 0;
  // What this turn made, rendered once for every client: each frame with its camera.
  std::vector<std::pair<uint64_t, EventText>> frames_;
  std::vector<uint64_t> changed_;
  std::unordered_set<uint64_t> changedSet_;
  std::vector<uint64_t> presetsChanged_;
  bool scheduled_ = false;
  Clock::time_point lastFlush_{};
  std::chrono::nanoseconds round_{kFlushEvery};  // the time between two rounds, as it stands
  bool telling_ = false;                         // a round's slices are still going
  ptztools::Timer timer_;
  std::shared_ptr<bool> alive_;
};

}  // namespace ptzgate

#endif
