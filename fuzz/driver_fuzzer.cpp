// Drives a driver object with a sequence of host operations decoded from the input: SetLink,
// Control with any code and a parameter buffer of exactly the length the code reads, GetParamPtr,
// the spare operations, tour start (any count and stops), replacement and stop, a speed written
// through the object's speed pointer, a second object for the same camera or another one (which
// must start with the speed stored for it), then Release or a delete.
//
// Every frame handed to the transport must be 7 bytes with the sync byte and a correct checksum.
// Frames sent on the harness's own thread must be exactly the frames the shared case table
// (frame_table.h) gives for the call, with the link's address and port; frames from any other
// thread must be the tour's go-to-preset frames for a preset of a stop the harness installed, at
// a link the object has had. With a tour running, a move's speeds must be one speed word the
// object has had (both bytes from the same word). After every step, lastCommand must hold a code
// that has sent a frame (or its initial stop).
//
// Each input runs in the harness's scratch directory, whose settings directory "ini" starts with
// no settings file, or with one that holds a stored speed for this camera or for the other one, or
// with a directory in the file's place (every store fails, every read finds nothing). What an
// input leaves there is removed after it, so no input sees another's stored speeds. (Creating the
// directory, and every other shape of the file, is the settings file harness's business.)
//
// Input: 8 bytes of camera id, a mode byte (bits 0-1: the settings directory as above, followed
// by 4 bytes of stored value for the two with a file; bit 2: end with a delete instead of
// Release), then a sequence of steps, each an operation byte followed by its arguments; a step
// cut short by the end of the input reads zeros.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "PelcoD_Brastok.h"
#include "artifact_paths.h"
#include "driver/pelcod_drv.h"
#include "frame_table.h"
#include "fuzz_check.h"
#include "scratch_dir.h"

namespace {

#define CHECK(cond) FUZZ_CHECK("driver_fuzzer", cond)

constexpr uint16_t kUnstoredSpeed = 0x4E4E;  // pan and tilt 78: a camera with nothing stored

// A thread start costs well over a hundred microseconds under the address sanitizer, a settings
// write or a second object's read some tens: an input makes at most this many of each, and skips
// the calls beyond (replacing a running tour, and every other call, is not limited). The rest of
// an input costs a few microseconds.
constexpr int kMaxTourStarts = 1;
constexpr int kMaxStores = 1;
constexpr int kMaxSecondObjects = 1;

// What the transport needs to judge a frame; written by the harness thread, read by both.
std::atomic<PtzDrv*> gDrv{nullptr};
std::atomic<uint32_t> gTourPresets[8];  // bit set: a stop with that preset was installed
std::atomic<uint32_t> gSentCodes{0};    // bit per code that has sent a frame
// Every link value the object has had in this input, for the tour thread's frames.
std::atomic<uint32_t> gLinks[64];
std::atomic<int> gLinkCount{0};
std::thread::id gHarnessThread;

// Speed words installed by tour stops (bit per word), for moves sent while a tour runs.
std::atomic<uint32_t> gTourSpeeds[65536 / 32];
bool gTourSpeedsUsed = false;

// Host speed bytes by the wire speed they convert to (two at most: the scale shrinks).
struct Preimage {
  int count;
  uint8_t bytes[2];
};
Preimage gHostSpeeds[256];

// The frames of the current call on the harness thread.
struct HostFrames {
  int count;
  uint8_t bytes[2][fuzz::kFrameLength];
  uint32_t port[2];
};
HostFrames gHost;

testing_support::ProcessScratchDir gScratch;
int gCallerDir = -1;

bool hasBit(const std::atomic<uint32_t>* bits, unsigned n) {
  return (bits[n / 32].load() >> (n % 32)) & 1u;
}
void setBit(std::atomic<uint32_t>* bits, unsigned n) { bits[n / 32].fetch_or(1u << (n % 32)); }

bool linkSeen(uint32_t port, uint8_t address) {
  const int n = gLinkCount.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    const uint32_t link = gLinks[i].load();
    if (link >> 16 == port && static_cast<uint8_t>(link) == address) return true;
  }
  return false;
}

void addLink(uint32_t link) {
  const int n = gLinkCount.load();
  if (n >= 64) return;  // more SetLinks than steps cannot happen
  gLinks[n].store(link);
  gLinkCount.store(n + 1, std::memory_order_release);
}

// Whether a move's two wire speeds come from one speed word the object may have had: `word`, or
// one a tour stop installed.
bool speedsFromOneWord(uint8_t pan, uint8_t tilt, uint16_t word) {
  if (fuzz::wireSpeed(static_cast<uint8_t>(word)) == pan &&
      fuzz::wireSpeed(static_cast<uint8_t>(word >> 8)) == tilt)
    return true;
  const Preimage& p = gHostSpeeds[pan];
  const Preimage& t = gHostSpeeds[tilt];
  for (int i = 0; i < p.count; ++i) {
    for (int j = 0; j < t.count; ++j) {
      if (hasBit(gTourSpeeds, p.bytes[i] | t.bytes[j] << 8)) return true;
    }
  }
  return false;
}

int32_t PTZ_CALL checkingSend(PtzDrv* drv, uint32_t port, const uint8_t* frame, uint32_t length,
                              uint32_t extra) {
  CHECK(drv != nullptr && drv == gDrv.load());
  CHECK(length == fuzz::kFrameLength);
  CHECK(extra == 100);
  CHECK(frame[0] == 0xFF);
  CHECK(fuzz::frameSum(frame) == frame[6]);
  if (std::this_thread::get_id() == gHarnessThread) {
    CHECK(gHost.count < 2);  // no host call sends more than a stop and a repeated move
    memcpy(gHost.bytes[gHost.count], frame, fuzz::kFrameLength);
    gHost.port[gHost.count] = port;
    ++gHost.count;
  } else {
    // The tour thread: go-to-preset for a stop of an installed list, nothing else.
    CHECK(hasBit(gTourPresets, frame[5]));
    CHECK(linkSeen(port, frame[1]));
    uint8_t want[fuzz::kFrameLength];
    fuzz::expectedFrame(PTZ_GOTO_PRESET, frame[1], 0, frame[5], PTZ_GOTO_PRESET, want);
    CHECK(memcmp(frame, want, fuzz::kFrameLength) == 0);
    gSentCodes.fetch_or(1u << PTZ_GOTO_PRESET);
    // With no dwell and no pacing the tour never waits; a line would take 29 ms per frame. Give
    // the host's thread the processor, so that a harness on one core is not slowed to half.
    sched_yield();
  }
  return 0;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ >= end_; }
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  uint16_t u16() {
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | byte() << 8);
  }
  uint32_t u32() {
    const uint32_t low = u16();
    return low | static_cast<uint32_t>(u16()) << 16;
  }
  uint64_t u64() {
    const uint64_t low = u32();
    return low | static_cast<uint64_t>(u32()) << 32;
  }
  void fill(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = byte();
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// The settings directory an input starts with.
enum class Settings : uint8_t { None, StoredHere, Blocked, StoredForOther };
const char kSettingsFile[] = "ini/PTZ.ini";

// What the harness knows of the object and of the stored speeds between steps.
struct Model {
  pelcod::PelcoDDrv* drv;
  uint32_t link = 0;
  bool storesFail = false;
  bool touchedSettings = false;  // a settings file (or a directory in its place) may exist
  int tourStarts = 0;            // calls that started a tour thread
  int stores = 0;                // speed changes (each a settings write)
  int secondObjects = 0;
  uint64_t camera[2];  // this object's camera, and another one
  bool stored[2] = {false, false};
  uint16_t storedWord[2] = {0, 0};
  bool tourRunning() const { return drv->tourThread != nullptr; }
  uint16_t expectedStart(int which) const {
    return stored[which] ? storedWord[which] : kUnstoredSpeed;
  }
};

// Checks one host frame against what `code` must send. With a tour running, the speed and the
// last command may have been changed by the tour thread under the call.
void checkHostFrame(const Model& m, int index, int32_t code, uint8_t preset, uint16_t speedBefore,
                    int32_t lastBefore, bool tour) {
  const uint8_t* f = gHost.bytes[index];
  CHECK(gHost.port[index] == m.link >> 16);
  uint8_t want[fuzz::kFrameLength];
  fuzz::expectedFrame(code, static_cast<uint8_t>(m.link), speedBefore, preset, lastBefore, want);
  if (memcmp(f, want, fuzz::kFrameLength) == 0) return;
  CHECK(tour);
  if (fuzz::isMove(code)) {
    CHECK(memcmp(f, want, 4) == 0);
    CHECK(speedsFromOneWord(f[4], f[5], speedBefore));
    return;
  }
  // The tour's go-to may have become the last command.
  fuzz::expectedFrame(code, static_cast<uint8_t>(m.link), speedBefore, preset, PTZ_GOTO_PRESET,
                      want);
  CHECK(memcmp(f, want, fuzz::kFrameLength) == 0);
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

bool isPlainMove(int32_t code) { return code >= PTZ_UP && code <= PTZ_RIGHT; }

void checkSpeedChange(Model& m, const uint8_t* param, int32_t result, int32_t lastBefore,
                      bool tour) {
  CHECK(result == PTZ_OK);
  const uint16_t word = static_cast<uint16_t>(param[0] | param[1] << 8);
  m.touchedSettings = true;
  if (!m.storesFail) {
    m.stored[0] = true;
    m.storedWord[0] = word;
  }
  // A plain move is repeated at the new speed: a stop, then the move. With a tour running, the
  // tour's go-to may have become the last command first, and then nothing is repeated.
  if (!tour) {
    CHECK(gHost.count == (isPlainMove(lastBefore) ? 2 : 0));
    CHECK(m.drv->speed.load() == word);
    CHECK(m.drv->lastCommand.load() == lastBefore);
  }
  CHECK(gHost.count == 0 || (gHost.count == 2 && isPlainMove(lastBefore)));
  if (gHost.count == 2) {
    checkHostFrame(m, 0, PTZ_STOP, 0, word, lastBefore, tour);
    checkHostFrame(m, 1, lastBefore, 0, word, PTZ_STOP, tour);
    gSentCodes.fetch_or(1u << PTZ_STOP | 1u << lastBefore);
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
        in.fill(param + 1 + 4 * i, 4);
      }
    } else {
      in.fill(param, size);
    }
  }

  const bool tourBefore = m.tourRunning();
  const bool startsThread = code == PTZ_START_TOUR && param != nullptr && count > 0 && !tourBefore;
  const bool stores = code == PTZ_SET_SPEED && param != nullptr;
  if ((startsThread && m.tourStarts == kMaxTourStarts) || (stores && m.stores == kMaxStores)) {
    free(param);  // over the input's budget: skipped
    return;
  }
  m.tourStarts += startsThread;
  m.stores += stores;
  if (code == PTZ_START_TOUR && param != nullptr) {
    for (unsigned i = 0; i < count; ++i) {
      const uint8_t* stop = param + 1 + 4 * i;
      setBit(gTourPresets, stop[0]);
      setBit(gTourSpeeds, static_cast<unsigned>(stop[1] | stop[2] << 8));
      gTourSpeedsUsed = true;
    }
  }

  const uint16_t speedBefore = m.drv->speed.load();
  const int32_t lastBefore = m.drv->lastCommand.load();
  const void* handleBefore = m.drv->tourThread;
  gHost.count = 0;
  const int32_t result = m.drv->Control(code, param, 0);
  const bool tour = tourBefore || m.tourRunning();

  const bool needsParam = paramSize(code, 0) != 0;
  if (needsParam && param == nullptr) {
    CHECK(result == PTZ_UNSUPPORTED && gHost.count == 0);
  } else if (fuzz::sendsFrame(code)) {
    CHECK(result == PTZ_OK && gHost.count == 1);
    checkHostFrame(m, 0, code, param != nullptr ? param[0] : 0, speedBefore, lastBefore, tour);
    if (!tour) CHECK(m.drv->lastCommand.load() == code);
    gSentCodes.fetch_or(1u << code);
  } else if (code == PTZ_SET_SPEED) {
    checkSpeedChange(m, param, result, lastBefore, tour);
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

// A second object for this camera or the other one starts with the speed stored for it.
void secondObject(Model& m, Input& in) {
  const int which = in.byte() & 1;
  if (m.secondObjects == kMaxSecondObjects) return;  // over the input's budget: skipped
  ++m.secondObjects;
  PtzDrv* other = FactroyCXDrv(nullptr, m.camera[which], checkingSend, 0);
  CHECK(other != nullptr);
  auto* drv = static_cast<pelcod::PelcoDDrv*>(other);
  CHECK(drv->speed.load() == m.expectedStart(which));
  CHECK(drv->lastCommand.load() == PTZ_STOP && drv->tourThread == nullptr);
  other->Release();
}

void step(Model& m, Input& in) {
  switch (in.byte() % 8) {
    case 0: {  // SetLink
      const uint32_t port = in.u32();
      const uint32_t address = in.u32();
      m.link = (port & 0xFFFF) << 16 | (address & 0xFFFF);
      addLink(m.link);  // before the call: the tour may send with it at once
      CHECK(m.drv->SetLink(port, address, in.u32()) == 0);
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
    case 6: {  // the host writes the speed through the object's pointer; it is not stored
      auto* speed = static_cast<std::atomic<uint16_t>*>(m.drv->GetParamPtr(PTZ_PARAM_SPEED, 0));
      speed->store(in.u16());
      break;
    }
    case 7:
      secondObject(m, in);
      break;
  }
}

// Writes the settings file with one stored value, as a host's earlier run would have left it.
void writeStoredSpeed(uint64_t camera, uint32_t value) {
  char text[64];
  const int size = snprintf(text, sizeof text, "[PelcoD_Brastok]\r\n%llu=%u\r\n",
                            static_cast<unsigned long long>(camera), value);
  const int fd = open(kSettingsFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  CHECK(fd >= 0);
  CHECK(write(fd, text, static_cast<size_t>(size)) == size);
  CHECK(close(fd) == 0);
}

void prepareSettings(Model& m, Settings settings, Input& in) {
  m.touchedSettings = settings != Settings::None;
  switch (settings) {
    case Settings::None:
      break;
    case Settings::StoredHere:
    case Settings::StoredForOther: {
      const int which = settings == Settings::StoredHere ? 0 : 1;
      const uint32_t value = in.u32();
      writeStoredSpeed(m.camera[which], value);
      m.stored[which] = true;
      m.storedWord[which] = static_cast<uint16_t>(value);  // the low 16 bits are kept
      break;
    }
    case Settings::Blocked:
      CHECK(mkdir(kSettingsFile, 0755) == 0);
      m.storesFail = true;
      break;
  }
}

// Runs one input; true when it may have left something in the scratch directory.
bool runInput(Input& in) {
  for (auto& word : gTourPresets) word = 0;
  if (gTourSpeedsUsed) {
    for (auto& word : gTourSpeeds) word = 0;
    gTourSpeedsUsed = false;
  }
  gLinkCount = 0;
  addLink(0);
  gSentCodes = 1u << PTZ_STOP;  // the initial last command

  Model m{};
  m.camera[0] = in.u64();
  m.camera[1] = m.camera[0] + 1;
  const uint8_t mode = in.byte();
  prepareSettings(m, static_cast<Settings>(mode & 3), in);

  PtzDrv* drv = FactroyCXDrv(nullptr, m.camera[0], checkingSend, 0);
  CHECK(drv != nullptr);
  gDrv = drv;
  m.drv = static_cast<pelcod::PelcoDDrv*>(drv);
  CHECK(m.drv->speed.load() == m.expectedStart(0) && m.drv->lastCommand.load() == PTZ_STOP);

  for (int steps = 0; !in.empty() && steps < 48; ++steps) {
    step(m, in);
    const int32_t last = m.drv->lastCommand.load();
    CHECK(last >= 0 && last < 32 && (gSentCodes.load() & (1u << last)));
  }
  if (mode & 4) {
    delete drv;  // the public virtual destructor, as a POSIX host may end it
  } else {
    drv->Release();
  }
  gDrv = nullptr;
  return m.touchedSettings;
}

// Removes what an input may have left: the settings file, or the directory in its place.
void clearSettings() {
  if (unlink(kSettingsFile) != 0 && errno != ENOENT) CHECK(rmdir(kSettingsFile) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Each input runs inside the scratch directory, where the driver finds its settings directory.
  fuzz::anchorArtifactPaths(argc, argv);
  gScratch = testing_support::makeProcessScratchDir("driver_fuzzer");
  CHECK(mkdirat(gScratch.fd, "ini", 0755) == 0);
  gCallerDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (gCallerDir < 0) fuzzCheckFailed("driver_fuzzer", "cannot open the current directory");
  fuzz::loadFrameTable("driver_fuzzer");
  for (int v = 0; v < 256; ++v) {
    Preimage& p = gHostSpeeds[fuzz::wireSpeed(static_cast<uint8_t>(v))];
    CHECK(p.count < 2);
    p.bytes[p.count++] = static_cast<uint8_t>(v);
  }
  gHarnessThread = std::this_thread::get_id();
  // Tour threads start with the process's default stack. The address sanitizer clears the shadow
  // of every new thread's whole stack, a megabyte for the usual 8 MB, which would cost more than
  // the rest of a tour's input; a tour thread needs a few kilobytes.
  pthread_attr_t attr;
  CHECK(pthread_attr_init(&attr) == 0);
  CHECK(pthread_attr_setstacksize(&attr, 512 * 1024) == 0);
  CHECK(pthread_setattr_default_np(&attr) == 0);
  pthread_attr_destroy(&attr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The caller's directory comes back before libFuzzer writes anything (new corpus entries go
  // to paths it was given relative to that directory).
  CHECK(fchdir(gScratch.fd) == 0);
  Input in(data, size);
  if (runInput(in)) clearSettings();
  CHECK(fchdir(gCallerDir) == 0);
  return 0;
}
