#include "ptzgate/line_queue.h"

#include <algorithm>

#include "core/activity.h"

namespace ptzgate {

FrameClass classify(const ptztools::FrameBytes& frame) {
  switch (ptztools::frameEffect(ptztools::decodeFrame(frame))) {
    case ptztools::FrameEffect::Moves:
      return FrameClass::Move;
    case ptztools::FrameEffect::Stops:
      return FrameClass::Stop;
    default:
      return FrameClass::Other;
  }
}

void LineQueue::push(const QueuedFrame& frame) {
  PerCamera& camera = cameras_[frame.camera];
  // A stop does not take a waiting move's place: the camera sees each command it was sent.
  const bool replacesMove = frame.frameClass == FrameClass::Move && !camera.frames.empty() &&
                            camera.frames.back().frameClass == FrameClass::Move;
  if (replacesMove) {
    camera.frames.back() = frame;
  } else {
    if (camera.frames.empty()) turn_.push_back(frame.camera);
    camera.frames.push_back(frame);
    ++total_;
  }
  if (frame.frameClass == FrameClass::Stop && camera.stops++ == 0)
    stopsFirst_.push_back(frame.camera);
}

QueuedFrame LineQueue::take(std::size_t index) {
  PerCamera& camera = cameras_[index];
  QueuedFrame frame = camera.frames.front();
  camera.frames.pop_front();
  --total_;
  if (frame.frameClass == FrameClass::Stop && --camera.stops == 0)
    stopsFirst_.erase(std::find(stopsFirst_.begin(), stopsFirst_.end(), index));
  if (camera.frames.empty()) {
    auto it = std::find(turn_.begin(), turn_.end(), index);
    if (it != turn_.end()) turn_.erase(it);
  }
  return frame;
}

std::optional<QueuedFrame> LineQueue::pop() {
  if (total_ == 0) return std::nullopt;
  if (!stopsFirst_.empty()) {
    // The camera's own frames before its stop keep their order: a go-to then a stop is not a
    // stop then a go-to.
    return take(stopsFirst_.front());
  }
  const std::size_t index = turn_.front();
  turn_.pop_front();
  QueuedFrame frame = take(index);
  if (!cameras_[index].frames.empty()) turn_.push_back(index);
  return frame;
}

std::size_t LineQueue::waiting(std::size_t camera) const {
  auto it = cameras_.find(camera);
  return it == cameras_.end() ? 0 : it->second.frames.size();
}

bool LineQueue::next(ptztools::OutFrame& frame) {
  std::optional<QueuedFrame> queued = pop();
  if (!queued) return false;
  frame = queued->out;
  return true;
}

void LineQueue::clear() {
  cameras_.clear();
  turn_.clear();
  stopsFirst_.clear();
  total_ = 0;
}

}  // namespace ptzgate
