// The speed store at scale: how long creating a driver object (which reads the camera's speed from
// ini/PTZ.ini) and storing one speed take, against settings files of 10, 1,000 and 10,000 cameras
// (and one of 10,000 saved as UTF-16), and creation from 100 to 1,000,000 cameras beside a plain
// read of the same file. Each benchmark runs in a directory of its own holding a
// file of that size.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PelcoD_Brastok.h"
#include "driver/speed_store.h"
#include "scratch_dir.h"

namespace {

int32_t PTZ_CALL discardFrame(PtzDrv*, uint32_t, const uint8_t*, uint32_t, uint32_t) { return 0; }

// Camera i (1-based) is stored with a speed that differs from the default, so a read that
// silently fell back to the default would be caught below.
uint16_t storedSpeed(uint64_t id) { return static_cast<uint16_t>(1000 + id % 50000); }

// Writes <dir>/ini/PTZ.ini with cameras 1..cameras under the module's section, as the module
// writes it; as a Windows editor saves a "Unicode" file when `utf16`.
bool writeSettingsFile(const std::string& dir, int64_t cameras, bool utf16 = false) {
  if (mkdir(dir.c_str(), 0755) != 0 || mkdir((dir + "/ini").c_str(), 0755) != 0) return false;
  std::string text = "[PelcoD_Brastok]\r\n";
  for (int64_t id = 1; id <= cameras; ++id) {
    text +=
        std::to_string(id) + "=" + std::to_string(storedSpeed(static_cast<uint64_t>(id))) + "\r\n";
  }
  if (utf16) {
    std::string units = "\xFF\xFE";
    for (char c : text) units += std::string{c, '\0'};
    text = units;
  }
  FILE* f = fopen((dir + "/ini/PTZ.ini").c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// The settings files the benchmarks read, one directory per size, written before any runs; the
// stores write their own copies.
enum class Copy { Read, Store, Utf16 };
std::string settingsDir(int64_t cameras, Copy copy = Copy::Read) {
  static const char* const kPrefix[] = {"cameras-", "store-", "utf16-"};
  return kPrefix[static_cast<int>(copy)] + std::to_string(cameras);
}

// Enters a benchmark's settings directory for the length of one benchmark.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : ok_(chdir(dir.c_str()) == 0) {}
  ~InDirectory() {
    if (ok_ && chdir("..") != 0) abort();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

bool speedIs(PtzDrv* drv, uint16_t expected) {
  return *static_cast<const uint16_t*>(drv->GetParamPtr(PTZ_PARAM_SPEED, 0)) == expected;
}

// One object created (its speed read) and released, cycling over every camera in the file.
// One creation as a host makes it: the object must read the camera's stored speed.
bool createAndRelease(benchmark::State& state, uint64_t id, uint16_t expected) {
  PtzDrv* drv = FactroyCXDrv(nullptr, id, discardFrame, 0);
  benchmark::DoNotOptimize(drv);
  const bool right = drv != nullptr && speedIs(drv, expected);
  if (drv != nullptr) drv->Release();
  if (!right) state.SkipWithError("wrong speed read");
  return right;
}
bool createAndRelease(benchmark::State& state, uint64_t id) {
  return createAndRelease(state, id, storedSpeed(id));
}

void createObjects(benchmark::State& state, Copy copy) {
  const int64_t cameras = state.range(0);
  InDirectory dir(settingsDir(cameras, copy));
  if (!dir.ok()) {
    state.SkipWithError("no settings file");
    return;
  }
  uint64_t id = 0;
  for (auto _ : state) {
    id = id % static_cast<uint64_t>(cameras) + 1;
    if (!createAndRelease(state, id)) break;
  }
  state.counters["cameras"] = static_cast<double>(cameras);
}
void BM_CreateObject(benchmark::State& state) { createObjects(state, Copy::Read); }
BENCHMARK(BM_CreateObject)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
// The same against a file saved as UTF-16, which is read whole at every read.
void BM_CreateObjectUtf16(benchmark::State& state) { createObjects(state, Copy::Utf16); }
BENCHMARK(BM_CreateObjectUtf16)->Arg(10000)->Unit(benchmark::kMicrosecond);

// 10,000 objects created one after another against a 10,000-camera file, all alive at the end
// (a host starting up with every camera): one iteration is the whole start-up. Every read reads the
// whole file and compares it with the copy kept from the read before.
void BM_CreateAllObjects(benchmark::State& state) {
  const int64_t cameras = state.range(0);
  InDirectory dir(settingsDir(cameras));
  if (!dir.ok()) {
    state.SkipWithError("no settings file");
    return;
  }
  std::vector<PtzDrv*> objects(static_cast<size_t>(cameras));
  for (auto _ : state) {
    for (int64_t i = 0; i < cameras; ++i) {
      objects[static_cast<size_t>(i)] =
          FactroyCXDrv(nullptr, static_cast<uint64_t>(i + 1), discardFrame, 0);
    }
    state.PauseTiming();
    bool ok = true;
    for (int64_t i = 0; i < cameras; ++i) {
      PtzDrv* drv = objects[static_cast<size_t>(i)];
      if (drv == nullptr) {
        ok = false;
        continue;
      }
      ok = ok && speedIs(drv, storedSpeed(static_cast<uint64_t>(i + 1)));
      drv->Release();
    }
    if (!ok) state.SkipWithError("an object was not created or read a wrong speed");
    state.ResumeTiming();
  }
  state.counters["cameras"] = static_cast<double>(cameras);
}
BENCHMARK(BM_CreateAllObjects)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Creation at any size beside what reading the file costs at all, in both of a host's patterns.
// BM_CreateObjectAlone/N: one object created and released, cycling over the cameras, with no other
// object of the module alive (a set-up tool reading each camera's speed, a host probing its
// cameras one by one). BM_CreateObjectAloneNew/N: the same for a camera that has no entry yet, so
// that the whole file is searched. BM_CreateObjectKept/N: one object created and released while
// another object lives (as a host's other cameras do). BM_RawRead/N: the same file opened, read
// whole into a buffer and closed, nothing else.
enum class Pattern { Alone, AloneNew, Kept };
void createAtScale(benchmark::State& state, Pattern pattern) {
  const int64_t cameras = state.range(0);
  InDirectory dir(settingsDir(cameras));
  if (!dir.ok()) {
    state.SkipWithError("no settings file");
    return;
  }
  PtzDrv* holder = pattern == Pattern::Kept ? FactroyCXDrv(nullptr, 1, discardFrame, 0) : nullptr;
  // The first creation beside the holder parses the file for the ones after it (the holder's own
  // read, with no other object alive, keeps nothing): a host pays that once, not per creation.
  if (holder != nullptr && !createAndRelease(state, 2)) return;
  uint64_t id = 0;
  for (auto _ : state) {
    id = id * 7919u % static_cast<uint64_t>(cameras) + 1;
    if (pattern == Pattern::AloneNew) {
      if (!createAndRelease(state, static_cast<uint64_t>(cameras) + 1, pelcod::kDefaultSpeed))
        break;
    } else if (!createAndRelease(state, id)) {
      break;
    }
  }
  if (holder != nullptr) holder->Release();
  state.counters["cameras"] = static_cast<double>(cameras);
}
void BM_CreateObjectAlone(benchmark::State& state) { createAtScale(state, Pattern::Alone); }
void BM_CreateObjectAloneNew(benchmark::State& state) { createAtScale(state, Pattern::AloneNew); }
void BM_CreateObjectKept(benchmark::State& state) { createAtScale(state, Pattern::Kept); }

void BM_RawRead(benchmark::State& state) {
  const int64_t cameras = state.range(0);
  InDirectory dir(settingsDir(cameras));
  struct stat info;
  if (!dir.ok() || stat("ini/PTZ.ini", &info) != 0) {
    state.SkipWithError("no settings file");
    return;
  }
  std::vector<char> buffer(static_cast<size_t>(info.st_size) + 1);
  for (auto _ : state) {
    const int fd = open("ini/PTZ.ini", O_RDONLY | O_CLOEXEC);
    size_t size = 0;
    for (ssize_t n; (n = read(fd, buffer.data() + size, buffer.size() - size)) > 0;) {
      size += static_cast<size_t>(n);
    }
    close(fd);
    benchmark::DoNotOptimize(buffer.data());
    if (size != static_cast<size_t>(info.st_size)) {
      state.SkipWithError("short read");
      break;
    }
  }
  state.counters["cameras"] = static_cast<double>(cameras);
}

constexpr int64_t kScaleSizes[] = {100, 10000, 32769, 100000, 1000000};
void scaleSizes(benchmark::internal::Benchmark* b) {
  for (int64_t cameras : kScaleSizes) b->Arg(cameras);
}
BENCHMARK(BM_CreateObjectAlone)->Apply(scaleSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateObjectAloneNew)->Apply(scaleSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateObjectKept)->Apply(scaleSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawRead)->Apply(scaleSizes)->Unit(benchmark::kMicrosecond);

// One speed change stored (Control 160 with no move running, so no frame goes out): the file is
// read, rewritten to a temporary file, flushed to disk and renamed into place.
void BM_StoreSpeed(benchmark::State& state) {
  const int64_t cameras = state.range(0);
  InDirectory dir(settingsDir(cameras, Copy::Store));
  if (!dir.ok()) {
    state.SkipWithError("no settings file");
    return;
  }
  const uint64_t id = static_cast<uint64_t>(cameras / 2 + 1);
  PtzDrv* drv = FactroyCXDrv(nullptr, id, discardFrame, 0);
  if (drv == nullptr) {
    state.SkipWithError("cannot create an object");
    return;
  }
  uint8_t speedBytes[2] = {0, 0};
  for (auto _ : state) {
    ++speedBytes[0];
    benchmark::DoNotOptimize(drv->Control(PTZ_SET_SPEED, speedBytes, 0));
  }
  drv->Release();
  state.counters["cameras"] = static_cast<double>(cameras);
}
BENCHMARK(BM_StoreSpeed)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  testing_support::ScratchWorkingDir root;
  for (int64_t cameras : kScaleSizes) {
    if (cameras != 10000 && !writeSettingsFile(settingsDir(cameras), cameras)) {
      fprintf(stderr, "cannot write the settings files in %s\n", root.path().c_str());
      return 1;
    }
  }
  for (int64_t cameras : {10, 1000, 10000}) {
    if (!writeSettingsFile(settingsDir(cameras), cameras) ||
        !writeSettingsFile(settingsDir(cameras, Copy::Store), cameras)) {
      fprintf(stderr, "cannot write the settings files in %s\n", root.path().c_str());
      return 1;
    }
  }
  if (!writeSettingsFile(settingsDir(10000, Copy::Utf16), 10000, true)) {
    fprintf(stderr, "cannot write the settings files in %s\n", root.path().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
