/*
 * Condenses the rows of known frames into one rule per command code and preceding code, then
 * builds from a rule the frame that a call is expected to send. loadFrameTable has to run first:
 * it checks the rows, derives the rules and fills the lookup arrays the other functions index.
 * Until then sendsFrame is false for every code and expectedFrame aborts. The lookups only read
 * those arrays, so the harness thread and a tour thread can both call expectedFrame without a
 * lock.
 */
#include "frame_table.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "fuzz_check.h"
#include "tests/support/frame_table.h"

namespace fuzz {
namespace {

using Row = testing_support::FrameCase;

enum class Data { Fixed, Speeds, Preset };

// What one code sends, on a fresh object or after one given code.
struct Entry {
  // These three fields identify the rule; before has a meaning only when hasBefore is set.
  int32_t code;
  bool hasBefore;
  int32_t before;
  Data data;
  uint8_t bytes[4];  // frame bytes 2 to 5 (data bytes only where fixed)
};

std::vector<Entry>* gEntries = nullptr;
// Every check of a frame looks its code up: by code for a fresh object, and whether the code has
// rows that follow another one at all.
constexpr int32_t kCodeSlots = 256;
// Points into *gEntries, so the vector must not grow once these are set.
const Entry* gFresh[kCodeSlots];
bool gHasAfter[kCodeSlots];
const char* gHarness = "frame table";

[[noreturn]] void rowFailed(const char* path, int line, const char* what) {
  static char message[512];
  snprintf(message, sizeof message, "%s line %d: %s", path, line, what);
  fuzzCheckFailed(gHarness, message);
}

bool sameGroup(const Row& a, const Row& b) {
  return a.code == b.code && a.hasBefore == b.hasBefore && (!a.hasBefore || a.before == b.before);
}

// The rule of one group of rows (one code, one "before"), checked against each of its rows.
Entry ruleOf(const std::vector<Row>& rows, const Row& first, const char* path) {
  // Starts as Fixed, and the first pass over the group may change that. A parameter in one row
  // makes it Preset, which wins over Speeds.
  Entry e{first.code, first.hasBefore, first.before, Data::Fixed, {}};
  memcpy(e.bytes, first.expected.data() + 2, 4);
  bool speedsVary = false;
  for (const Row& r : rows) {
    if (!sameGroup(r, first)) continue;
    if (r.hasParam) e.data = Data::Preset;
    // Differing speeds alone prove nothing: host bytes 0 and 1 both convert to 1. Only data bytes
    // that change along with the speed word make the group Speeds.
    if (r.speed != first.speed && memcmp(r.expected.data() + 4, first.expected.data() + 4, 2) != 0)
      speedsVary = true;
  }
  if (e.data != Data::Preset && speedsVary) e.data = Data::Speeds;

  for (const Row& r : rows) {
    if (!sameGroup(r, first)) continue;
    if (memcmp(r.expected.data() + 2, e.bytes, 2) != 0)
      rowFailed(path, r.line, "command bytes differ from the code's other rows");
    switch (e.data) {
      case Data::Fixed:
        if (memcmp(r.expected.data() + 4, e.bytes + 2, 2) != 0)
          rowFailed(path, r.line, "data bytes differ from the code's other rows");
        break;
      case Data::Speeds:
        if (r.expected[4] != wireSpeed(static_cast<uint8_t>(r.speed)) ||
            r.expected[5] != wireSpeed(static_cast<uint8_t>(r.speed >> 8)))
          rowFailed(path, r.line, "speed bytes are not the converted speed word");
        break;
      case Data::Preset:
        // Byte 4 stays fixed in a preset frame; e.bytes begins at frame byte 2, so its index 2 is
        // frame byte 4.
        if (!r.hasParam || r.expected[5] != r.param || r.expected[4] != e.bytes[2])
          rowFailed(path, r.line, "preset byte is not the one given");
        break;
    }
  }
  return e;
}

const Entry* search(int32_t code, bool hasBefore, int32_t before) {
  if (gEntries == nullptr) return nullptr;
  for (const Entry& e : *gEntries) {
    if (e.code == code && e.hasBefore == hasBefore && (!hasBefore || e.before == before)) return &e;
  }
  return nullptr;
}

}  // namespace

// 78 gives 4836 / 100 = 48, plus 1 is 49. The largest input, 255, gives 159, so the cast loses
// nothing.
uint8_t wireSpeed(uint8_t hostSpeed) { return static_cast<uint8_t>(hostSpeed * 62 / 100 + 1); }

uint8_t frameSum(const uint8_t* frame) {
  return static_cast<uint8_t>(frame[1] + frame[2] + frame[3] + frame[4] + frame[5]);
}

void loadFrameTable(const char* harness) {
  // Keeps the pointer, not a copy, so the string must outlive later failure messages.
  gHarness = harness;
  const char* path = PELCOD_TEST_DATA_DIR "/frames.txt";
  std::vector<Row> rows;
  for (const Row& row : testing_support::loadFrameCases()) {
    if (!row.error.empty()) rowFailed(path, row.line, row.error.c_str());
    if (row.expected[0] != 0xFF) rowFailed(path, row.line, "no sync byte");
    if (row.expected[1] != static_cast<uint8_t>(row.address))
      rowFailed(path, row.line, "wrong address");
    if (row.expected[6] != frameSum(row.expected.data()))
      rowFailed(path, row.line, "wrong checksum");
    rows.push_back(row);
  }

  gEntries = new std::vector<Entry>;
  for (const Row& r : rows) {
    if (r.code < 0 || r.code >= kCodeSlots) rowFailed(path, r.line, "code out of range");
    // Searches the rules made so far, so only the first row of a group builds one; ruleOf then
    // checks the whole group.
    if (search(r.code, r.hasBefore, r.before) == nullptr)
      gEntries->push_back(ruleOf(rows, r, path));
  }
  // A separate pass after the last push_back, since a growing vector would move the entries and
  // leave gFresh dangling.
  for (const Entry& e : *gEntries) {
    if (e.hasBefore) {
      gHasAfter[e.code] = true;
    } else {
      gFresh[e.code] = &e;
    }
  }
  for (const Entry& e : *gEntries) {
    // sendsFrame looks at gFresh alone, so such a code would count as sending nothing.
    if (gFresh[e.code] == nullptr)
      rowFailed(path, 0, "a code listed after another has no row of its own");
  }
}

bool sendsFrame(int32_t code) { return code >= 0 && code < kCodeSlots && gFresh[code] != nullptr; }

bool isMove(int32_t code) { return sendsFrame(code) && gFresh[code]->data == Data::Speeds; }

void expectedFrame(int32_t code, uint8_t address, uint16_t speed, uint8_t preset,
                   int32_t lastCommand, uint8_t out[kFrameLength]) {
  if (!sendsFrame(code)) fuzzCheckFailed(gHarness, "expected frame of a code without a frame");
  // The flag spares codes without such rows the linear search. An unlisted lastCommand finds
  // nothing and falls back to the fresh rule.
  const Entry* e = gHasAfter[code] ? search(code, true, lastCommand) : nullptr;
  if (e == nullptr) e = gFresh[code];
  if (e == nullptr) fuzzCheckFailed(gHarness, "expected frame of a code without a frame");
  out[0] = 0xFF;
  out[1] = address;
  memcpy(out + 2, e->bytes, 4);
  if (e->data == Data::Speeds) {
    out[4] = wireSpeed(static_cast<uint8_t>(speed));
    out[5] = wireSpeed(static_cast<uint8_t>(speed >> 8));
  } else if (e->data == Data::Preset) {
    out[5] = preset;
  }
  // Comes last because the sum covers the address and the data bytes replaced above.
  out[6] = frameSum(out);
}

}  // namespace fuzz
