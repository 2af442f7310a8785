#include "ptzgate/line_queue.h"

#include "core/activity.h"

namespace ptzgate {

FrameClass classify(const ptztools::FrameBytes& frame) {
  switch (ptztools::frameEffect(ptztools::decodeFrame(frame))) {
    case ptztools::FrameEffect::Moves:
      return FrameClass::Move;
    case ptztools::FrameEffect::Stops:
      return FrameClass::Stop;
    case ptztools::FrameEffect::Travels:
      return FrameClass::Travel;
    default:
      return FrameClass::Other;
  }
}

LineQueue::PerCamera& LineQueue::at(std::size_t camera) {
  if (camera >= cameras_.size()) cameras_.resize(camera + 1);
  return cameras_[camera];
}

void LineQueue::push(const QueuedFrame& frame,
                     const std::function<void(const QueuedFrame&)>& replaced) {
  PerCamera& camera = at(frame.camera);
  auto& frames = camera.frames;
  if (frame.frameClass == FrameClass::Stop) {
    // The camera's waiting moves, go-tos and a stop already waiting give way to this stop.
    for (auto it = frames.begin(); it != frames.end();) {
      if (it->frameClass == FrameClass::Other) {
        ++it;
        continue;
      }
      if (it->frameClass == FrameClass::Stop) --camera.stops;
      if (replaced) replaced(*it);
      it = frames.erase(it);
      --total_;
    }
  } else if (frame.frameClass == FrameClass::Move && !frames.empty() &&
             frames.back().frameClass == FrameClass::Move) {
    // A newer move takes the waiting one's place in the queue.
    if (replaced) replaced(frames.back());
    frames.back() = frame;
    return;
  }
  frames.push_back(frame);
  ++total_;
  if (!camera.inTurn) {
    camera.inTurn = true;
    turn_.push_back(frame.camera);
  }
  if (frame.frameClass == FrameClass::Stop && camera.stops++ == 0 && !camera.inStops) {
    camera.inStops = true;
    stopsFirst_.push_back(frame.camera);
  }
}

QueuedFrame LineQueue::takeFront(PerCamera& camera) {
  QueuedFrame frame = camera.frames.front();
  camera.frames.pop_front();
  --total_;
  if (frame.frameClass == FrameClass::Stop) --camera.stops;
  return frame;
}

std::optional<QueuedFrame> LineQueue::pop() {
  if (total_ == 0) return std::nullopt;
  while (!stopsFirst_.empty()) {
    PerCamera& camera = cameras_[stopsFirst_.front()];
    if (camera.stops == 0) {
      // Its stop went with a clear, or was replaced: nothing to put first any more.
      camera.inStops = false;
      stopsFirst_.pop_front();
      continue;
    }
    // The camera's own frames before its stop keep their order: a go-to then a stop is not a
    // stop then a go-to. The camera stays first until its stop is out.
    QueuedFrame frame = takeFront(camera);
    if (camera.stops == 0) {
      camera.inStops = false;
      stopsFirst_.pop_front();
    }
    return frame;
  }
  for (;;) {
    const std::size_t index = turn_.front();
    turn_.pop_front();
    PerCamera& camera = cameras_[index];
    camera.inTurn = false;
    if (camera.frames.empty()) continue;  // its frames went first as a stop's
    QueuedFrame frame = takeFront(camera);
    if (!camera.frames.empty()) {
      camera.inTurn = true;
      turn_.push_back(index);
    }
    return frame;
  }
}

std::size_t LineQueue::waiting(std::size_t camera) const {
  return camera < cameras_.size() ? cameras_[camera].frames.size() : 0;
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
