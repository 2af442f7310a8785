/*
 * Turns a text table into frame cases, one for each line that is neither blank nor a # comment. A
 * line that cannot be parsed still yields a case, with the reason in its error field, so callers
 * must check that field before using the rest.
 */
#include "frame_table.h"

#include <fstream>
#include <sstream>

namespace testing_support {
namespace {

FrameCase parseFrameLine(int lineNumber, const std::string& text) {
  FrameCase c;
  c.line = lineNumber;
  std::istringstream in(text);
  std::string address, speed, before, code, param;
  if (!(in >> address >> speed >> before >> code >> param)) {
    c.error = "too few fields";
    return c;
  }
  try {
    c.address = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    c.speed = static_cast<uint16_t>(std::stoul(speed, nullptr, 16));
    // A lone "-" means no value, so the flag is set before any conversion, which would throw on
    // it.
    c.hasBefore = before != "-";
    if (c.hasBefore) c.before = std::stoi(before);
    c.code = std::stoi(code);
    c.hasParam = param != "-";
    if (c.hasParam) c.param = static_cast<uint8_t>(std::stoul(param));
    for (uint8_t& b : c.expected) {
      std::string byte;
      if (!(in >> byte)) {
        c.error = "fewer than 7 frame bytes";
        return c;
      }
      size_t used = 0;
      const unsigned long value = std::stoul(byte, &used, 16);
      // stoul stops at the first bad character: "1G" gives 1 with one of two characters used, and
      // is rejected; "100" is 256, too large.
      if (used != byte.size() || value > 0xFF) {
        c.error = "frame byte '" + byte + "' is not one hex byte";
        return c;
      }
      b = static_cast<uint8_t>(value);
    }
  } catch (const std::exception& e) {
    c.error = std::string("unreadable field: ") + e.what();
    return c;
  }
  std::string rest;
  if (in >> rest) c.error = "more than 7 frame bytes";
  return c;
}

}  // namespace

std::vector<FrameCase> loadFrameCases(const std::string& path) {
  std::vector<FrameCase> cases;
  std::ifstream in(path);
  if (!in) {
    // An unopenable file gives one failed case, not an empty table that would pass unnoticed.
    FrameCase missing;
    missing.error = "cannot open " + path;
    cases.push_back(missing);
    return cases;
  }
  std::string text;
  // Skipped lines count too, so n matches the file's own numbering.
  for (int n = 1; std::getline(in, text); ++n) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos || text[first] == '#') continue;
    cases.push_back(parseFrameLine(n, text));
  }
  return cases;
}

std::vector<FrameCase> loadFrameCases() {
  return loadFrameCases(PELCOD_TEST_DATA_DIR "/frames.txt");
}

}  // namespace testing_support
