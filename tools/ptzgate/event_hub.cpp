/*
 * Gathers the camera service's callbacks and spreads them to the clients in rounds. A callback
 * notes its event and calls schedule(), which sets up one flush() for all that gather until then.
 * flush() renders the states and presets, puts each text into the Pending of the clients that
 * watch its camera, and has tell() wake those that had nothing waiting; they fetch it with take().
 * The containers are shared by all of this without a lock, so calls belong on the loop's thread.
 */
#include "ptzgate/event_hub.h"

#include <algorithm>

#include "ptzgate/camera_json.h"

namespace ptzgate {

EventHub::EventHub(asio::io_context& io, CameraService& service, std::size_t maxFrames)
    : io_(io),
      service_(service),
      maxFrames_(maxFrames),
      timer_(io),
      alive_(std::make_shared<bool>(true)) {
  service_.subscribe(this);
}

// Cancelling the timer does not recall a handler already queued. Each handler holds its own share
// of `alive_`, so it can still read the flag once the hub is gone.
EventHub::~EventHub() {
  *alive_ = false;
  timer_.cancel();
  service_.unsubscribe(this);
}

void EventHub::join(Client* client) {
  if (pending_.count(client)) return;
  clients_.push_back(client);
  // The new entry names no cameras and so watches all of them. The lists keep a pointer to it,
  // which stays good when the map rehashes.
  list(client, pending_[client]);
}

void EventHub::leave(Client* client) {
  auto it = pending_.find(client);
  if (it == pending_.end()) return;
  // Before the erase below, as the lists point into the entry that it destroys.
  unlist(client, it->second);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
  pending_.erase(it);
}

void EventHub::list(Client* client, Pending& p) {
  if (!p.watching) {
    watchingAll_.emplace_back(client, &p);
    return;
  }
  // A client stands either here, once per camera, or in watchingAll_, so eachWatcher() meets it
  // once for an event.
  for (uint64_t camera : *p.watching) watchers_[camera].emplace_back(client, &p);
}

void EventHub::unlist(Client* client, const Pending& p) {
  const auto isClient = [client](const Watcher& w) { return w.first == client; };
  if (!p.watching) {
    watchingAll_.erase(std::remove_if(watchingAll_.begin(), watchingAll_.end(), isClient),
                       watchingAll_.end());
    return;
  }
  for (uint64_t camera : *p.watching) {
    auto it = watchers_.find(camera);
    if (it == watchers_.end()) continue;
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), isClient), list.end());
    if (list.empty()) watchers_.erase(it);
  }
}

template <typename Each>
void EventHub::eachWatcher(uint64_t camera, Each&& each) {
  for (const Watcher& w : watchingAll_) each(w);
  auto it = watchers_.find(camera);
  if (it == watchers_.end()) return;
  for (const Watcher& w : it->second) each(w);
}

void EventHub::watch(Client* client, std::optional<std::vector<uint64_t>> cameras) {
  auto it = pending_.find(client);
  if (it == pending_.end()) return;
  Pending& p = it->second;
  std::optional<std::unordered_set<uint64_t>> next;
  if (cameras) next.emplace(cameras->begin(), cameras->end());
  // What it was not told about meanwhile: the state as it is now.
  const std::vector<uint64_t> fresh = next ? *cameras : service_.cameras();
  for (uint64_t camera : fresh) {
    // Asked of the old choice, which still stands here: a client that watched every camera gets
    // nothing extra when it narrows to a few.
    if (p.watches(camera)) continue;
    if (const CameraState* state = service_.state(camera))
      putState(p, camera, slotOf(camera),
               std::make_shared<const std::string>(stateEventText(service_, *state)));
  }
  // unlist() finds the client's places by the old choice, so it must run before `watching` is
  // replaced.
  unlist(client, p);
  p.watching = std::move(next);
  list(client, p);
  // States of cameras it no longer watches are not sent; frames already taken for it are.
  if (p.watching) {
    std::vector<Pending::State> kept;
    for (auto& entry : p.states)
      if (p.watches(entry.camera)) kept.push_back(std::move(entry));
    // The kept entries were moved from, but their slot numbers are still there to reset. Putting
    // them back renumbers them: of A, B and C with A dropped, B's place goes from 2 to 1.
    forgetStates(p);
    for (auto& entry : kept) putState(p, entry.camera, entry.slot, entry.text);
  }
}

uint32_t EventHub::slotOf(uint64_t camera) {
  // The size is read before the insertion, so cameras get 0, 1, 2 and so on as they first appear.
  return slots_.try_emplace(camera, static_cast<uint32_t>(slots_.size())).first->second;
}

void EventHub::putState(Pending& p, uint64_t camera, uint32_t slot, const EventText& text) {
  // With an empty table, slot 3 grows it to four zeros. If two states already wait, the new one is
  // pushed third and stateAt[3] becomes 3, meaning states[2].
  if (slot >= p.stateAt.size()) p.stateAt.resize(slot + 1, 0);
  uint32_t& at = p.stateAt[slot];
  if (at != 0) {
    p.states[at - 1].text = text;  // the newest state takes the older one's place
  } else {
    p.states.push_back(Pending::State{camera, slot, text});
    at = static_cast<uint32_t>(p.states.size());
  }
}

void EventHub::forgetStates(Pending& p) {
  // Resets just the slots in use, so the cost follows what waits and not the number of cameras. It
  // needs `states` still filled.
  for (const auto& entry : p.states) p.stateAt[entry.slot] = 0;
  p.states.clear();
}

std::vector<EventText> EventHub::take(Client* client) {
  std::vector<EventText> out;
  auto it = pending_.find(client);
  if (it == pending_.end()) return out;
  Pending& p = it->second;
  out.reserve(p.frames.size() + p.states.size() + p.presets.size());
  for (EventText& text : p.frames) out.push_back(std::move(text));
  for (auto& entry : p.states) out.push_back(std::move(entry.text));
  for (auto& [camera, text] : p.presets) out.push_back(std::move(text));
  // Once emptied, the client counts as having nothing, so the next round that reaches it calls
  // eventsReady() again.
  p.frames.clear();
  forgetStates(p);
  p.presets.clear();
  return out;
}

std::size_t EventHub::waiting(const Client* client) const {
  auto it = pending_.find(client);
  if (it == pending_.end()) return 0;
  return it->second.frames.size() + it->second.states.size() + it->second.presets.size();
}

void EventHub::cameraChanged(uint64_t camera) {
  if (clients_.empty()) return;
  // Notes the camera alone; its state is read in flush(), so several changes in one round give one
  // text. The set bars duplicates, the vector keeps the order.
  if (changedSet_.insert(camera).second) changed_.push_back(camera);
  schedule();
}

void EventHub::frameWritten(const FrameRecord& frame) {
  if (clients_.empty()) return;
  // Rendered at once, unlike states, since each frame is an event of its own that no later one
  // replaces.
  frames_.emplace_back(frame.camera,
                       std::make_shared<const std::string>(frameEventText(service_, frame)));
  schedule();
}

void EventHub::lineChanged(std::size_t) {
  // A line's change is told through its cameras' states (line_ok), which follow.
}

void EventHub::presetsChanged(uint64_t camera) {
  if (clients_.empty()) return;
  if (std::find(presetsChanged_.begin(), presetsChanged_.end(), camera) == presetsChanged_.end())
    presetsChanged_.push_back(camera);
  schedule();
}

void EventHub::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  // With a round of 40 ms and the last flush at 100, an event at 110 waits until 140, while one at
  // 200 is flushed at the end of its turn.
  const Clock::time_point due = lastFlush_ + round_;
  if (Clock::now() >= due) {
    // At the end of this turn: everything the turn's handlers did is then one round.
    asio::post(io_, [this, alive = alive_] {
      if (*alive) flush();
    });
    return;
  }
  timer_.expires_at(due);
  timer_.async_wait([this, alive = alive_](const boost::system::error_code& ec) {
    if (!ec && *alive) flush();
  });
}

void EventHub::flush() {
  // The round before is still being told: this one follows it (tell() schedules it).
  if (telling_) return;
  // Not reached while a round is being told: `scheduled_` then stays true, which keeps further
  // events from queueing more flushes until tell() ends.
  scheduled_ = false;
  lastFlush_ = Clock::now();
  std::vector<Pending::State> states;
  for (uint64_t camera : changed_) {
    if (const CameraState* state = service_.state(camera))
      states.push_back(
          Pending::State{camera, slotOf(camera),
                         std::make_shared<const std::string>(stateEventText(service_, *state))});
  }
  std::vector<std::pair<uint64_t, EventText>> presets;
  for (uint64_t camera : presetsChanged_)
    presets.emplace_back(camera,
                         std::make_shared<const std::string>(presetsEventText(service_, camera)));
  changed_.clear();
  changedSet_.clear();
  presetsChanged_.clear();
  // Taken out before any client is called, so that events their callbacks cause gather for the
  // next round.
  const std::vector<std::pair<uint64_t, EventText>> frames = std::move(frames_);
  frames_.clear();

  // Each event to the clients told of its camera; each client's frames stay in order.
  const uint64_t round = ++rounds_;
  std::vector<Watcher> touched;
  const auto touch = [&](const Watcher& w) {
    Pending& p = *w.second;
    // The first touch in a round records whether the client had nothing, before this round adds to
    // it. Rounds count from 1, so a new entry's 0 matches none.
    if (p.round == round) return;
    p.round = round;
    p.wasEmpty = p.empty();
    touched.push_back(w);
  };
  for (const auto& [camera, text] : frames) {
    eachWatcher(camera, [&](const Watcher& w) {
      touch(w);
      w.second->frames.push_back(text);
    });
  }
  for (const Pending::State& state : states) {
    eachWatcher(state.camera, [&](const Watcher& w) {
      touch(w);
      putState(*w.second, state.camera, state.slot, state.text);
    });
  }
  for (const auto& entry : presets) {
    eachWatcher(entry.first, [&](const Watcher& w) {
      touch(w);
      auto& list = w.second->presets;
      auto same = std::find_if(list.begin(), list.end(),
                               [&](const auto& e) { return e.first == entry.first; });
      if (same != list.end())
        same->second = entry.second;
      else
        list.push_back(entry);
    });
  }
  std::vector<Client*> behind;
  std::vector<Client*> ready;
  // Sorted into two lists before any callback: leave() destroys a Pending, and the pointers in
  // `touched` must not be used after that. A client that already had something waiting is not
  // woken again.
  for (const auto& [client, p] : touched) {
    if (p->frames.size() > maxFrames_)
      behind.push_back(client);
    else if (p->wasEmpty)
      ready.push_back(client);
  }
  for (Client* client : behind) {
    // One client's callback may have made another leave, so each is looked up afresh.
    if (pending_.count(client)) client->fellBehind();
  }
  telling_ = true;
  tell(std::make_shared<std::vector<Client*>>(std::move(ready)), 0);
}

void EventHub::tell(std::shared_ptr<std::vector<Client*>> ready, std::size_t from) {
  // 150 clients go as 0 to 63, 64 to 127 and 128 to 149. The first slice runs inside flush(), the
  // others in posted handlers that share the list.
  const std::size_t to = std::min(ready->size(), from + kSlice);
  for (std::size_t i = from; i < to; ++i) {
    // One that left meanwhile is no longer in pending_.
    if (pending_.count((*ready)[i])) (*ready)[i]->eventsReady();
  }
  if (to < ready->size()) {
    asio::post(io_, [this, alive = alive_, ready, to] {
      if (*alive) tell(ready, to);
    });
    return;
  }
  telling_ = false;
  // Counted from the start of flush(), so it includes other handlers run between slices. Taking 10
  // ms leaves the round at 40, 30 ms makes it 60, and 200 ms is held to 250.
  const auto took = Clock::now() - lastFlush_;
  round_ = std::min<std::chrono::nanoseconds>(
      kLongestRound, std::max<std::chrono::nanoseconds>(kFlushEvery, 2 * took));
  if (!changed_.empty() || !frames_.empty() || !presetsChanged_.empty()) {
    // A flush turned away during the telling left this true, and schedule() would then return
    // without setting up another.
    scheduled_ = false;
    schedule();
  }
}

}  // namespace ptzgate
