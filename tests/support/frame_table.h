// The shared frame table (tests/data/frames.txt): one case per line, the expected bytes written
// out. The driver's tests send each case through the module; the tools' tests decode its frames;
// the driver fuzzer checks what it sends against it.
//
//   address  speed  before  code  param  b0 b1 b2 b3 b4 b5 b6
//   (hex)    (hex)  (code or -)   (preset or -)  (frame, hex)
#ifndef TESTS_SUPPORT_FRAME_TABLE_H
#define TESTS_SUPPORT_FRAME_TABLE_H

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

struct FrameCase {
  int line = 0;
  std::string error;  // why the line could not be read; empty for a good case
  uint32_t address = 0;
  uint16_t speed = 0;
  bool hasBefore = false;
  int32_t before = 0;
  int32_t code = 0;
  bool hasParam = false;
  uint8_t param = 0;
  std::array<uint8_t, 7> expected{};
};

// Every case line of the table at `path`, comments and blank lines left out. A line that cannot
// be read comes back with its error set (and a missing file as one such case), so that a test
// over the table fails on it instead of passing it over.
std::vector<FrameCase> loadFrameCases(const std::string& path);
// The table this tree carries.
std::vector<FrameCase> loadFrameCases();

inline void PrintTo(const FrameCase& c, std::ostream* os) { *os << "frames.txt line " << c.line; }

}  // namespace testing_support

#endif
