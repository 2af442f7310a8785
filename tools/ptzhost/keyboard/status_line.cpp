/*
 * Composes the status line from a StatusInfo and fits text to a width. Widths count characters,
 * not bytes, by skipping UTF-8 continuation bytes, because messages may hold characters such as an
 * en dash.
 */
#include "ptzhost/keyboard/status_line.h"

#include "common/frame_format.h"

namespace ptzhost {
namespace {

// Continuation bytes have the form 10xxxxxx.
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += continuationByte(c) ? 0 : 1;
  return n;
}

std::string speedPair(PanTilt speed) {
  return std::to_string(speed.pan) + "/" + std::to_string(speed.tilt);
}

std::string tourText(StatusInfo::Tour tour) {
  switch (tour) {
    case StatusInfo::Tour::None:
      return "tour: none";
    case StatusInfo::Tour::Ready:
      return "tour: ready (t)";
    case StatusInfo::Tour::Running:
      return "tour: running (T stops)";
  }
  return "";
}

}  // namespace

std::string statusText(const StatusInfo& s) {
  std::string text;
  if (!s.message.empty()) text += s.message + " | ";
  text += "camera " + std::to_string(s.camera) + " @" + std::to_string(s.address) + " | ";
  if (s.lastFrame) {
    const ptztools::DecodedFrame frame = ptztools::decodeFrame(*s.lastFrame);
    text += ptztools::hexBytes(s.lastFrame->data(), s.lastFrame->size()) + " " +
            ptztools::describeAction(frame);
    if (s.lastFrameFailed) text += " (not written)";
  } else {
    text += "no frame yet";
  }
  // Without a wire pair for the speed in force, the text says that the next move will show it.
  text += " | speed " + speedPair(s.speed) + " (wire " +
          (s.wireSpeed ? speedPair(*s.wireSpeed) : std::string("at next move")) + ")";
  text += " | " + tourText(s.tour);
  text += " | " + std::to_string(s.frames) + (s.frames == 1 ? " frame" : " frames");
  text += s.latch ? " | latch" : " | hold";
  return text;
}

// Cuts only in front of a character's first byte, so no character is split: "0–9" cut to 2 columns
// keeps 4 bytes, the digit and the whole three-byte dash.
std::string cutToWidth(const std::string& text, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continuationByte(text[i])) continue;
    if (seen == columns) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string wrapAtGroups(const std::string& text, std::size_t columns) {
  std::string out;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("  ", start);
    if (end == std::string::npos) end = text.size();
    const std::string group = text.substr(start, end - start);
    // The 2 is the double blank between groups. At 10 columns, two groups of 4 fit exactly (4 + 2
    // + 4) and a third starts a new line. A group wider than the limit gets its own line, uncut.
    if (!line.empty() && characters(line) + 2 + characters(group) > columns) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : "  ") + group;
    start = end + 2;
  }
  return out + line;
}

}  // namespace ptzhost
