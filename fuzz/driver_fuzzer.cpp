// Drives one driver object with a sequence of host operations decoded from the input: SetLink,
// Control with any code and a parameter buffer of exactly the length the code reads, GetParamPtr,
// the spare operations, tour start (any count and stops, every dwell forced to 0 s so the tour
// sends back to back), tour replacement and stop, then Release.
//
// Every frame handed to the transport must be 7 bytes with the sync byte and a correct checksum.
// Frames sent on the harness's own thread must be exactly the frames the call asked for (the
// command bytes of its code, the link's address and port); frames from any other thread must be
// the tour's go-to-preset frames for a preset of a stop the harness installed. After every step,
// lastCommand must hold a code that has sent a frame (or its initial stop).
//
// Input: a sequence of steps, each an operation byte followed by its arguments; a step cut short
// by the end of the input reads zeros.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "PelcoD_Brastok.h"
#include "driver/pelcod_drv.h"
#include "fuzz_check.h"

namespace {

#define CHECK(cond) FUZZ_CHECK("driver_fuzzer", cond)

// What the transport needs to judge a frame; written by the harness thread, read by both.
std::atomic<PtzDrv*> gDrv{nullptr};
std::atomic<uint32_t> gTourPresets[8];  // bit set: a stop with that preset was installed
std::atomic<uint32_t> gSentCodes{0};    // bit per code that has sent a frame
std::thread::id gHarnessThread;

// The frames of the current call on the harness thread.
struct HostFrames {
  int count;
  uint8_t bytes[2][7];
  uint32_t port[2];
};
HostFrames gHost;

int32_t PTZ_CALL checkingSend(PtzDrv* drv, uint32_t port, const uint8_t* frame, uint32_t length,
                              uint32_t extra) {
  CHECK(drv != nullptr && drv == gDrv.load());
  CHECK(length == 7);
  CHECK(extra == 100);
  CHECK(frame[0] == 0xFF);
  CHECK(static_cast<uint8_t>(frame[1] + frame[2] + frame[3] + frame[4] + frame[5]) == frame[6]);
  if (std::this_thread::get_id() == gHarnessThread) {
    CHECK(gHost.count < 2);  // no host call sends more than a stop and a repeated move
    memcpy(gHost.bytes[gHost.count], frame, 7);
    gHost.port[gHost.count] = port;
    ++gHost.count;
  } else {
    // The tour thread: go-to-preset for a stop of an installed list, nothing else.
    CHECK(frame[2] == 0x00 && frame[3] == 0x07 && frame[4] == 0x00);
    CHECK(gTourPresets[frame[5] >> 5].load() & (1u << (frame[5] & 31)));
    gSentCodes.fetch_or(1u << PTZ_GOTO_PRESET);
  }
  return 0;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ >= end_; }
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint32_t u32() { return static_cast<uint32_t>(u16() | static_cast<uint32_t>(u16()) << 16); }
  void fill(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = byte();
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// The command bytes 2 to 5 of each code that sends a frame of its own, written out independently
// of the module's table. -1 in data: pan/tilt speed (moves) or preset number (25, 26).
struct Expected {
  bool sends;
  uint8_t command1, command2;
  int data1, data2;
};
constexpr int kSpeed = -1, kPreset = -2;
const Expected kTable[27] = {
    {false, 0, 0, 0, 0},
    {true, 0, 0x08, kSpeed, kSpeed},
    {true, 0, 0x10, kSpeed, kSpeed},
    {true, 0, 0x04, kSpeed, kSpeed},
    {true, 0, 0x02, kSpeed, kSpeed},
    {true, 0, 0x0C, kSpeed, kSpeed},
    {true, 0, 0x0A, kSpeed, kSpeed},
    {true, 0, 0x14, kSpeed, kSpeed},
    {true, 0, 0x12, kSpeed, kSpeed},
    {true, 0, 0x03, 0, 5},
    {true, 0x02, 0, 0, 0},
    {true, 0x04, 0, 0, 0},
    {true, 0x01, 0, 0, 0},
    {true, 0, 0x80, 0, 0},
    {true, 0, 0x40, 0, 0},
    {true, 0, 0x20, 0, 0},
    {true, 0, 0, 0, 0} /* stop */,
    {true, 0, 0x03, 0, 4},
    {false, 0, 0, 0, 0},
    {true, 0, 0x03, 0, 3},
    {true, 0, 0x0B, 0, 1},
    {false, 0, 0, 0, 0},
    {false, 0, 0, 0, 0},
    {true, 0, 0x03, 0, 1},
    {true, 0, 0x03, 0, 2},
    {true, 0, 0x07, 0, kPreset},
    {true, 0, 0x03, 0, kPreset},
};

bool sendsFrame(int32_t code) { return code >= 0 && code <= 26 && kTable[code].sends; }

uint8_t pelco(uint8_t v) { return static_cast<uint8_t>(v * 62 / 100 + 1); }

// What the harness knows of the object between steps.
struct Model {
  pelcod::PelcoDDrv* drv;
  uint32_t link = 0;
  bool tourRunning() const { return drv->tourThread != nullptr; }
};

// Checks one host frame against what `code` must send. With a tour running, the speed and the
// last command (for a stop) may have been changed by the tour thread under the call.
void checkHostFrame(const Model& m, int index, int32_t code, uint8_t preset, uint16_t speedBefore,
                    int32_t lastBefore, bool tour) {
  const uint8_t* f = gHost.bytes[index];
  CHECK(f[1] == static_cast<uint8_t>(m.link));
  CHECK(gHost.port[index] == m.link >> 16);
  const Expected& e = kTable[code];
  if (code == PTZ_STOP) {
    const bool afterPreset5 = f[2] == 0 && f[3] == 0x03 && f[4] == 0 && f[5] == 0;
    const bool plain = f[2] == 0 && f[3] == 0 && f[4] == 0 && f[5] == 0;
    CHECK(plain || afterPreset5);
    if (!tour) CHECK(afterPreset5 == (lastBefore == PTZ_CAMERA_FUNCTION_9));
    return;
  }
  CHECK(f[2] == e.command1 && f[3] == e.command2);
  if (e.data1 == kSpeed) {
    if (!tour) {
      CHECK(f[4] == pelco(static_cast<uint8_t>(speedBefore)));
      CHECK(f[5] == pelco(static_cast<uint8_t>(speedBefore >> 8)));
    }
  } else if (e.data2 == kPreset) {
    CHECK(f[4] == 0 && f[5] == preset);
  } else {
    CHECK(f[4] == e.data1 && f[5] == e.data2);
  }
}

// The number of bytes `code` reads at `param`, given the buffer's first byte for a tour request.
size_t paramSize(int32_t code, uint8_t count) {
  switch (code) {
    case PTZ_GOTO_PRESET:
    case PTZ_SET_PRESET:
      return 1;
    case PTZ_SET_SPEED:
      return 2;
    case PTZ_START_TOUR:
      return PTZ_TOUR_REQUEST_SIZE(count);
    default:
      return 0;
  }
}

void control(Model& m, Input& in, int32_t code, bool nullParam, uint8_t otherSize) {
  // Exactly as many bytes as the code reads (a tour request: its count and that many stops), so
  // that a read past them is caught; other codes get a buffer of any small length, or none.
  uint8_t count = 0;
  uint8_t* param = nullptr;
  if (!nullParam) {
    if (code == PTZ_START_TOUR) count = in.byte();
    const size_t size =
        code == PTZ_START_TOUR || paramSize(code, 0) != 0 ? paramSize(code, count) : otherSize % 8;
    // With size 0 a valid pointer to no bytes at all.
    param = static_cast<uint8_t*>(malloc(size));
    if (param == nullptr) fuzzCheckFailed("driver_fuzzer", "no buffer");
    if (code == PTZ_START_TOUR) {
      param[0] = count;
      for (unsigned i = 0; i < count; ++i) {
        uint8_t* stop = param + 1 + 4 * i;
        in.fill(stop, 3);
        stop[3] = 0;  // dwell forced to 0 s
        gTourPresets[stop[0] >> 5].fetch_or(1u << (stop[0] & 31));
      }
    } else {
      in.fill(param, size);
    }
  }

  const bool tourBefore = m.tourRunning();
  const uint16_t speedBefore = m.drv->speed.load();
  const int32_t lastBefore = m.drv->lastCommand.load();
  const void* handleBefore = m.drv->tourThread;
  gHost.count = 0;
  const int32_t result = m.drv->Control(code, param, 0);
  const bool tour = tourBefore || m.tourRunning();

  const bool needsParam = code == PTZ_GOTO_PRESET || code == PTZ_SET_PRESET ||
                          code == PTZ_SET_SPEED || code == PTZ_START_TOUR;
  if (needsParam && param == nullptr) {
    CHECK(result == PTZ_UNSUPPORTED && gHost.count == 0);
  } else if (sendsFrame(code)) {
    CHECK(result == PTZ_OK && gHost.count == 1);
    checkHostFrame(m, 0, code, param != nullptr ? param[0] : 0, speedBefore, lastBefore, tour);
    gSentCodes.fetch_or(1u << code);
  } else if (code == PTZ_SET_SPEED) {
    CHECK(result == PTZ_OK);
    const uint16_t word = static_cast<uint16_t>(param[0] | param[1] << 8);
    const bool plainMove = lastBefore >= PTZ_UP && lastBefore <= PTZ_RIGHT;
    // Without a tour, the change repeats a plain move (a stop, then the move at the new speed).
    if (!tour) {
      CHECK(gHost.count == (plainMove ? 2 : 0));
      CHECK(m.drv->speed.load() == word);
    }
    CHECK(gHost.count == 0 || gHost.count == 2);
    if (gHost.count == 2) {
      checkHostFrame(m, 0, PTZ_STOP, 0, 0, 0, true);
      CHECK(gHost.bytes[0][3] == 0);  // the last command was a plain move, never preset 5
      const uint8_t* move = gHost.bytes[1];
      CHECK(move[2] == 0 &&
            (move[3] == 0x08 || move[3] == 0x10 || move[3] == 0x04 || move[3] == 0x02));
      if (!tour) checkHostFrame(m, 1, lastBefore, 0, word, 0, false);
      gSentCodes.fetch_or(1u << PTZ_STOP);
      for (int32_t c = PTZ_UP; c <= PTZ_RIGHT; ++c) {
        if (gHost.bytes[1][3] == kTable[c].command2) gSentCodes.fetch_or(1u << c);
      }
    }
  } else if (code == PTZ_START_TOUR) {
    CHECK(gHost.count == 0);
    if (count == 0) {
      CHECK(result == PTZ_TOUR_EMPTY && m.drv->tourThread == handleBefore);
    } else {
      CHECK(result == PTZ_OK && m.drv->tourThread != nullptr);
    }
  } else if (code == PTZ_STOP_TOUR) {
    CHECK(result == PTZ_OK && gHost.count == 0 && m.drv->tourThread == nullptr);
  } else {
    CHECK(result == PTZ_UNSUPPORTED && gHost.count == 0);
    CHECK(tour || m.drv->lastCommand.load() == lastBefore);
  }
  free(param);
}

void step(Model& m, Input& in) {
  switch (in.byte() % 6) {
    case 0: {  // SetLink
      const uint32_t port = in.u32(), address = in.u32();
      CHECK(m.drv->SetLink(port, address, in.u32()) == 0);
      m.link = (port & 0xFFFF) << 16 | (address & 0xFFFF);
      CHECK(m.drv->link.load() == m.link);
      break;
    }
    case 1: {  // Control with any code
      const uint8_t selector = in.byte();
      const int32_t code = selector < 0xF0 ? selector : static_cast<int32_t>(in.u32());
      const uint8_t paramMode = in.byte();
      control(m, in, code, paramMode == 0, paramMode);
      break;
    }
    case 2: {  // GetParamPtr
      const int32_t which = static_cast<int32_t>(in.byte() < 0x80 ? in.byte() % 4 : in.u32());
      void* p = m.drv->GetParamPtr(which, in.u32());
      if (which == PTZ_PARAM_SPEED) {
        CHECK(p == &m.drv->speed);
      } else if (which == PTZ_PARAM_TOUR_THREAD) {
        CHECK(p == &m.drv->tourThread);
      } else {
        CHECK(p == nullptr);
      }
      break;
    }
    case 3:  // the spare operations
      m.drv->Spare1();
      CHECK(m.drv->Spare3(in.u32(), in.u32(), in.u32()) == 1);
      CHECK(m.drv->Spare4(in.u32(), in.u32()) == 0);
      break;
    case 4:  // start or replace a tour
      control(m, in, PTZ_START_TOUR, false, 0);
      break;
    case 5:  // stop the tour
      control(m, in, PTZ_STOP_TOUR, true, 0);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Speed changes must not reach a disk: a file named "ini" stands where the settings directory
  // would be, so every store fails at once and every read finds no file (the settings text has
  // its own fuzzer).
  char dir[] = "/tmp/pelcod-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0)
    fuzzCheckFailed("driver_fuzzer", "no scratch directory");
  FILE* f = fopen("ini", "w");
  if (f == nullptr) fuzzCheckFailed("driver_fuzzer", "cannot create the placeholder");
  fclose(f);
  gHarnessThread = std::this_thread::get_id();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  for (auto& word : gTourPresets) word = 0;
  gSentCodes = 1u << PTZ_STOP;  // the initial last command

  PtzDrv* drv =
      FactroyCXDrv(nullptr, static_cast<uint64_t>(in.u32()) << 32 | in.u32(), checkingSend, 0);
  CHECK(drv != nullptr);
  gDrv = drv;
  Model m{static_cast<pelcod::PelcoDDrv*>(drv)};
  CHECK(m.drv->speed.load() == 20046 && m.drv->lastCommand.load() == PTZ_STOP);

  for (int steps = 0; !in.empty() && steps < 48; ++steps) {
    step(m, in);
    const int32_t last = m.drv->lastCommand.load();
    CHECK(last >= 0 && last <= 26 && (gSentCodes.load() & (1u << last)));
  }
  drv->Release();
  gDrv = nullptr;
  return 0;
}
