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

EventHub::~EventHub() {
  *alive_ = false;
  timer_.cancel();
  service_.unsubscribe(this);
}

void EventHub::join(Client* client) {
  clients_.push_back(client);
  pending_[client];
}

void EventHub::leave(Client* client) {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
  pending_.erase(client);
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
    if (p.watches(camera)) continue;
    if (const CameraState* state = service_.state(camera))
      putState(p, camera, std::make_shared<const std::string>(stateEventText(service_, *state)));
  }
  p.watching = std::move(next);
  // States of cameras it no longer watches are not sent; frames already taken for it are.
  if (p.watching) {
    std::vector<std::pair<uint64_t, EventText>> kept;
    for (auto& entry : p.states)
      if (p.watches(entry.first)) kept.push_back(std::move(entry));
    p.states = std::move(kept);
    p.stateAt.clear();
    for (std::size_t i = 0; i < p.states.size(); ++i) p.stateAt[p.states[i].first] = i;
  }
}

void EventHub::putState(Pending& p, uint64_t camera, const EventText& text) {
  auto at = p.stateAt.find(camera);
  if (at != p.stateAt.end()) {
    p.states[at->second].second = text;  // the newest state takes the older one's place
  } else {
    p.stateAt[camera] = p.states.size();
    p.states.emplace_back(camera, text);
  }
}

std::vector<EventText> EventHub::take(Client* client) {
  std::vector<EventText> out;
  auto it = pending_.find(client);
  if (it == pending_.end()) return out;
  Pending& p = it->second;
  out.reserve(p.frames.size() + p.states.size() + p.presets.size());
  for (EventText& text : p.frames) out.push_back(std::move(text));
  for (auto& [camera, text] : p.states) out.push_back(std::move(text));
  for (auto& [camera, text] : p.presets) out.push_back(std::move(text));
  p.frames.clear();
  p.states.clear();
  p.stateAt.clear();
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
  if (changedSet_.insert(camera).second) changed_.push_back(camera);
  schedule();
}

void EventHub::frameWritten(const FrameRecord& frame) {
  if (clients_.empty()) return;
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
  scheduled_ = false;
  lastFlush_ = Clock::now();
  std::vector<std::pair<uint64_t, EventText>> states;
  for (uint64_t camera : changed_) {
    if (const CameraState* state = service_.state(camera))
      states.emplace_back(camera,
                          std::make_shared<const std::string>(stateEventText(service_, *state)));
  }
  std::vector<std::pair<uint64_t, EventText>> presets;
  for (uint64_t camera : presetsChanged_)
    presets.emplace_back(camera,
                         std::make_shared<const std::string>(presetsEventText(service_, camera)));
  changed_.clear();
  changedSet_.clear();
  presetsChanged_.clear();
  const std::vector<std::pair<uint64_t, EventText>> frames = std::move(frames_);
  frames_.clear();

  std::vector<Client*> behind;
  std::vector<Client*> ready;
  for (Client* client : clients_) {
    Pending& p = pending_[client];
    const bool wasEmpty = p.frames.empty() && p.states.empty() && p.presets.empty();
    for (const auto& [camera, text] : frames)
      if (p.watches(camera)) p.frames.push_back(text);
    for (const auto& [camera, text] : states)
      if (p.watches(camera)) putState(p, camera, text);
    for (const auto& entry : presets) {
      if (!p.watches(entry.first)) continue;
      auto same = std::find_if(p.presets.begin(), p.presets.end(),
                               [&](const auto& e) { return e.first == entry.first; });
      if (same != p.presets.end())
        same->second = entry.second;
      else
        p.presets.push_back(entry);
    }
    if (p.frames.size() > maxFrames_)
      behind.push_back(client);
    else if (wasEmpty && !(p.frames.empty() && p.states.empty() && p.presets.empty()))
      ready.push_back(client);
  }
  for (Client* client : behind) {
    if (pending_.count(client)) client->fellBehind();
  }
  telling_ = true;
  tell(std::make_shared<std::vector<Client*>>(std::move(ready)), 0);
}

void EventHub::tell(std::shared_ptr<std::vector<Client*>> ready, std::size_t from) {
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
  const auto took = Clock::now() - lastFlush_;
  round_ = std::min<std::chrono::nanoseconds>(
      kLongestRound, std::max<std::chrono::nanoseconds>(kFlushEvery, 2 * took));
  if (!changed_.empty() || !frames_.empty() || !presetsChanged_.empty()) {
    scheduled_ = false;
    schedule();
  }
}

}  // namespace ptzgate
