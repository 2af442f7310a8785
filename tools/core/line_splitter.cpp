#include "core/line_splitter.h"

#include <algorithm>
#include <cstring>

namespace ptztools {

bool LineSplitter::feed(const char* data, std::size_t size, const Sink& sink) {
  std::size_t at = 0;
  while (at < size) {
    // Every byte is looked at once: the search starts where the last one ended.
    const void* found = std::memchr(data + at, '\n', size - at);
    const std::size_t end =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
    const std::size_t piece = end - at;
    if (length_ + piece <= kLongestLine) {
      current_.append(data + at, piece);
    } else if (current_.size() < kShownBytes) {
      // Too long: keep what the message shows, take in nothing more.
      current_.append(data + at, std::min(piece, kShownBytes - current_.size()));
    } else if (current_.size() > kShownBytes) {
      current_.resize(kShownBytes);
      current_.shrink_to_fit();
    }
    length_ += piece;
    at = end;
    if (found) {
      ++at;
      if (!emit(sink)) return false;
    }
  }
  return true;
}

bool LineSplitter::finish(const Sink& sink) {
  if (length_ == 0) return true;
  return emit(sink);
}

bool LineSplitter::emit(const Sink& sink) {
  Line line;
  line.number = ++number_;
  line.tooLong = length_ > kLongestLine;
  line.text.swap(current_);
  current_.clear();
  length_ = 0;
  return sink(line);
}

}  // namespace ptztools
