// A byte stream (a script on standard input, a socket) cut into numbered lines.
#ifndef TOOLS_CORE_LINE_SPLITTER_H
#define TOOLS_CORE_LINE_SPLITTER_H

#include <cstddef>
#include <functional>
#include <string>

namespace ptztools {

// A byte stream (standard input, a socket) cut into numbered lines, in time linear in its length
// and with bounded memory, whatever the stream holds: a line too long to be a command is passed
// on as such, with only its first bytes kept for the message.
class LineSplitter {
 public:
  // Longer lines are refused; no command line comes near it (a tour of 255 stops takes about
  // 4 KB only when every field has three digits).
  static constexpr std::size_t kLongestLine = 4096;
  // What a message shows of a line that is too long.
  static constexpr std::size_t kShownBytes = 60;

  struct Line {
    std::size_t number = 0;  // from 1; blank and comment lines count
    std::string text;        // without its newline; for a line that is too long, its first bytes
    bool tooLong = false;
  };
  // Returns false to stop: nothing more is passed on from this feed.
  using Sink = std::function<bool(const Line&)>;

  // Passes on every line that `data` completes; false when the sink stopped.
  bool feed(const char* data, std::size_t size, const Sink& sink);

  // The end of the stream: passes on a last line that has no newline.
  bool finish(const Sink& sink);

  // Bytes of the current line held back (never more than kLongestLine).
  std::size_t held() const { return current_.size(); }

 private:
  bool emit(const Sink& sink);
  std::string current_;
  std::size_t length_ = 0;  // of the current line, held or not
  std::size_t number_ = 0;
};

}  // namespace ptztools

#endif
