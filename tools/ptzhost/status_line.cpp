/*
 * Builds the status line as a list of ranked fields, then drops the lowest-ranked ones and joins
 * the rest again until the text fits. Widths are counted in UTF-8 characters, not bytes, by one
 * helper that the fitting and the wrapping share. Fitting can end with a line that is still too
 * wide, which is what the cut to width is for.
 */
#include "ptzhost/status_line.h"

#include <algorithm>
#include <vector>

#include "pelcod_wire.h"

namespace ptzhost {

namespace {

// UTF-8 bytes after the first of a character have the form 10xxxxxx, so the characters are counted
// by skipping these.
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

std::string statusText(const StatusInfo& s, std::size_t columns) {
  // The fields in the order shown. `keep` ranks them: while the line is too wide, the one with
  // the lowest goes. A field follows the one before it with `joint` while that one is shown.
  struct Field {
    std::string text;
    int keep;
    const char* joint = " | ";
  };
  std::vector<Field> fields;
  if (!s.message.empty()) fields.push_back({s.message, 9});
  fields.push_back({"camera " + std::to_string(s.camera) + " @" + std::to_string(s.address), 4});
  if (s.lastFrame) {
    const ptztools::DecodedFrame frame = ptztools::decodeFrame(*s.lastFrame);
    fields.push_back({ptztools::hexBytes(s.lastFrame->data(), s.lastFrame->size()), 3});
    fields.push_back(
        {ptztools::describeAction(frame) + (s.lastFrameFailed ? " (not written)" : ""), 8, " "});
  } else {
    fields.push_back({"no frame yet", 8});
  }
  fields.push_back({"speed " + speedPair(s.speed), 5});
  fields.push_back(
      {" (wire " + (s.wireSpeed ? speedPair(*s.wireSpeed) : std::string("at next move")) + ")", 2,
       ""});
  fields.push_back({tourText(s.tour), 7});
  fields.push_back({std::to_string(s.frames) + (s.frames == 1 ? " frame" : " frames"), 6});
  fields.push_back({s.latch ? "latch" : "hold", 1});

  std::vector<bool> shown(fields.size(), true);
  // The short joint is used when the field directly before is shown. Once the frame's bytes are
  // dropped, its action follows the camera after " | " instead of a single blank.
  auto join = [&] {
    std::string text;
    bool previous = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!shown[i]) {
        previous = false;
        continue;
      }
      if (!text.empty()) text += previous ? fields[i].joint : " | ";
      // A joined field without the one before it stands alone, without its lead blank.
      text += !previous && fields[i].joint[0] == '\0' ? fields[i].text.substr(1) : fields[i].text;
      previous = true;
    }
    return text;
  };
  std::string text = join();
  // The text is rebuilt after each drop because the separators change with the fields. The ranks
  // go in the order 1 to 5: mode, wire speeds, bytes, camera, speed.
  while (columns != 0 && characters(text) > columns) {
    std::size_t least = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (shown[i] && (least == fields.size() || fields[i].keep < fields[least].keep)) least = i;
    }
    if (least == fields.size() || fields[least].keep >= 6) break;  // the tour and count stay
    shown[least] = false;
    text = join();
  }
  return text;
}

// The cut falls where the next character starts, so a multi-byte character is kept whole: "4°/s"
// cut to 2 keeps three bytes, "4°". Zero columns means an empty result here, not "no limit" as in
// statusText.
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
    // The 2 is the double blank that would rejoin the group. At 6 columns "ab  cd  ef" keeps "ab
    // cd" together (2 + 2 + 2) and moves "ef" down. A group wider than the limit gets a line of
    // its own, uncut.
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
