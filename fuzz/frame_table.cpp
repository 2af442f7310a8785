#include "frame_table.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_check.h"

namespace fuzz {
namespace {

struct Row {
  int line;
  uint32_t address;
  uint16_t speed;
  bool hasBefore;
  int32_t before;
  int32_t code;
  bool hasParam;
  uint8_t param;
  uint8_t frame[kFrameLength];
};

enum class Data { Fixed, Speeds, Preset };

// What one code sends, on a fresh object or after one given code.
struct Entry {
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
const Entry* gFresh[kCodeSlots];
bool gHasAfter[kCodeSlots];
const char* gHarness = "frame table";

[[noreturn]] void rowFailed(const char* path, int line, const char* what) {
  static char message[512];
  snprintf(message, sizeof message, "%s line %d: %s", path, line, what);
  fuzzCheckFailed(gHarness, message);
}

// One field: "-" (absent) or a number in `base` that fits `limit`.
bool field(char** p, int base, unsigned long limit, bool dashAllowed, bool* present,
           unsigned long* value) {
  while (**p == ' ' || **p == '\t') ++*p;
  if (dashAllowed && **p == '-' && ((*p)[1] == ' ' || (*p)[1] == '\t')) {
    ++*p;
    *present = false;
    return true;
  }
  char* end;
  errno = 0;
  *value = strtoul(*p, &end, base);
  if (end == *p || errno != 0 || *value > limit || (*end != ' ' && *end != '\t' && *end != '\0'))
    return false;
  *p = end;
  *present = true;
  return true;
}

bool parseRow(char* text, Row* row) {
  char* p = text;
  bool present;
  unsigned long v;
  if (!field(&p, 16, 0xFFFFFFFFul, false, &present, &v)) return false;
  row->address = static_cast<uint32_t>(v);
  if (!field(&p, 16, 0xFFFFul, false, &present, &v)) return false;
  row->speed = static_cast<uint16_t>(v);
  if (!field(&p, 10, 0x7FFFFFFFul, true, &present, &v)) return false;
  row->hasBefore = present;
  row->before = present ? static_cast<int32_t>(v) : 0;
  if (!field(&p, 10, 0x7FFFFFFFul, false, &present, &v)) return false;
  row->code = static_cast<int32_t>(v);
  if (!field(&p, 10, 0xFFul, true, &present, &v)) return false;
  row->hasParam = present;
  row->param = present ? static_cast<uint8_t>(v) : 0;
  for (uint8_t& byte : row->frame) {
    if (!field(&p, 16, 0xFFul, false, &present, &v)) return false;
    byte = static_cast<uint8_t>(v);
  }
  while (*p == ' ' || *p == '\t') ++p;
  return *p == '\0';
}

bool sameGroup(const Row& a, const Row& b) {
  return a.code == b.code && a.hasBefore == b.hasBefore && (!a.hasBefore || a.before == b.before);
}

// The rule of one group of rows (one code, one "before"), checked against each of its rows.
Entry ruleOf(const std::vector<Row>& rows, const Row& first, const char* path) {
  Entry e{first.code, first.hasBefore, first.before, Data::Fixed, {}};
  memcpy(e.bytes, first.frame + 2, 4);
  bool speedsVary = false;
  for (const Row& r : rows) {
    if (!sameGroup(r, first)) continue;
    if (r.hasParam) e.data = Data::Preset;
    if (r.speed != first.speed && memcmp(r.frame + 4, first.frame + 4, 2) != 0) speedsVary = true;
  }
  if (e.data != Data::Preset && speedsVary) e.data = Data::Speeds;

  for (const Row& r : rows) {
    if (!sameGroup(r, first)) continue;
    if (memcmp(r.frame + 2, e.bytes, 2) != 0)
      rowFailed(path, r.line, "command bytes differ from the code's other rows");
    switch (e.data) {
      case Data::Fixed:
        if (memcmp(r.frame + 4, e.bytes + 2, 2) != 0)
          rowFailed(path, r.line, "data bytes differ from the code's other rows");
        break;
      case Data::Speeds:
        if (r.frame[4] != wireSpeed(static_cast<uint8_t>(r.speed)) ||
            r.frame[5] != wireSpeed(static_cast<uint8_t>(r.speed >> 8)))
          rowFailed(path, r.line, "speed bytes are not the converted speed word");
        break;
      case Data::Preset:
        if (!r.hasParam || r.frame[5] != r.param || r.frame[4] != e.bytes[2])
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

uint8_t wireSpeed(uint8_t hostSpeed) { return static_cast<uint8_t>(hostSpeed * 62 / 100 + 1); }

uint8_t frameSum(const uint8_t* frame) {
  return static_cast<uint8_t>(frame[1] + frame[2] + frame[3] + frame[4] + frame[5]);
}

void loadFrameTable(const char* path, const char* harness) {
  gHarness = harness;
  FILE* f = fopen(path, "r");
  if (f == nullptr) rowFailed(path, 0, "cannot open the table");
  std::vector<Row> rows;
  char text[512];
  for (int line = 1; fgets(text, sizeof text, f) != nullptr; ++line) {
    text[strcspn(text, "\r\n")] = '\0';
    const char* first = text + strspn(text, " \t");
    if (*first == '\0' || *first == '#') continue;
    Row row;
    row.line = line;
    if (!parseRow(text, &row)) rowFailed(path, line, "malformed row");
    if (row.frame[0] != 0xFF) rowFailed(path, line, "no sync byte");
    if (row.frame[1] != static_cast<uint8_t>(row.address)) rowFailed(path, line, "wrong address");
    if (row.frame[6] != frameSum(row.frame)) rowFailed(path, line, "wrong checksum");
    rows.push_back(row);
  }
  fclose(f);

  gEntries = new std::vector<Entry>;
  for (const Row& r : rows) {
    if (r.code < 0 || r.code >= kCodeSlots) rowFailed(path, r.line, "code out of range");
    if (search(r.code, r.hasBefore, r.before) == nullptr)
      gEntries->push_back(ruleOf(rows, r, path));
  }
  for (const Entry& e : *gEntries) {
    if (e.hasBefore) {
      gHasAfter[e.code] = true;
    } else {
      gFresh[e.code] = &e;
    }
  }
  for (const Entry& e : *gEntries) {
    if (gFresh[e.code] == nullptr)
      rowFailed(path, 0, "a code listed after another has no row of its own");
  }
}

bool sendsFrame(int32_t code) { return code >= 0 && code < kCodeSlots && gFresh[code] != nullptr; }

bool isMove(int32_t code) { return sendsFrame(code) && gFresh[code]->data == Data::Speeds; }

void expectedFrame(int32_t code, uint8_t address, uint16_t speed, uint8_t preset,
                   int32_t lastCommand, uint8_t out[kFrameLength]) {
  if (!sendsFrame(code)) fuzzCheckFailed(gHarness, "expected frame of a code without a frame");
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
  out[6] = frameSum(out);
}

}  // namespace fuzz
