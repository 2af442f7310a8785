// The camera service's events fanned out to the WebSocket clients, each rendered once and
// coalesced per client: a client gets every frame in order, but of each camera's state only the
// newest one not yet sent (a press and its release between two writes are one state), so what
// waits for a slow reader is bounded by the cameras, not by the traffic. The hub gathers what
// happened during a turn of the loop and hands it on once, at the end of the turn (posted), so
// that a client writes once per turn however many events the turn made.
#ifndef TOOLS_PTZGATE_EVENT_HUB_H
#define TOOLS_PTZGATE_EVENT_HUB_H

#include <cstdint>
#include <deque>
#include <memory>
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

  // `maxFrames`: the frames that may wait for one client before it is dropped.
  EventHub(asio::io_context& io, CameraService& service, std::size_t maxFrames);
  ~EventHub() override;
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  void join(Client* client);
  void leave(Client* client);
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
    std::deque<EventText> frames;
    // camera -> its newest state (or presets) not yet taken, in the order they first changed
    std::vector<std::pair<uint64_t, EventText>> states;
    std::unordered_map<uint64_t, std::size_t> stateAt;
    std::vector<std::pair<uint64_t, EventText>> presets;
  };
  void schedule();
  void flush();

  asio::io_context& io_;
  CameraService& service_;
  const std::size_t maxFrames_;
  std::vector<Client*> clients_;
  std::unordered_map<const Client*, Pending> pending_;
  // What this turn made, rendered once for every client.
  std::vector<EventText> frames_;
  std::vector<uint64_t> changed_;
  std::unordered_set<uint64_t> changedSet_;
  std::vector<uint64_t> presetsChanged_;
  bool scheduled_ = false;
  std::shared_ptr<bool> alive_;
};

}  // namespace ptzgate

#endif
