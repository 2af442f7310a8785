// A host that loads and unloads the module again and again (a plug-in rescan, a configuration
// reload), creating a camera each time so that the settings file is read: the process must not
// grow. Whatever the module keeps of the file lives and dies with the module's own mapping.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "PelcoD_Brastok.h"
#include "process_usage.h"
#include "scratch_dir.h"

namespace {

int32_t PTZ_CALL discardFrame(PtzDrv*, uint32_t, const uint8_t*, uint32_t, uint32_t) { return 0; }

constexpr int kCameras = 10000;

uint16_t storedSpeed(int id) { return static_cast<uint16_t>(1000 + id); }

bool writeSettingsFile() {
  if (mkdir("ini", 0755) != 0) return false;
  std::string text = "[PelcoD_Brastok]\r\n";
  for (int id = 1; id <= kCameras; ++id) {
    text += std::to_string(id) + "=" + std::to_string(storedSpeed(id)) + "\r\n";
  }
  FILE* f = fopen("ini/PTZ.ini", "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// One load, one camera created (its speed read from the file) and released, one unload.
void loadCreateUnload(int id) {
  void* module = dlopen(PELCOD_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto factory = reinterpret_cast<FactroyCXDrvFn>(dlsym(module, "FactroyCXDrv"));
  ASSERT_NE(factory, nullptr);
  PtzDrv* drv = factory(nullptr, static_cast<uint64_t>(id), discardFrame, 0);
  ASSERT_NE(drv, nullptr);
  uint16_t speed;
  memcpy(&speed, drv->GetParamPtr(PTZ_PARAM_SPEED, 0), sizeof speed);
  EXPECT_EQ(speed, storedSpeed(id));
  drv->Release();
  ASSERT_EQ(dlclose(module), 0) << dlerror();
}

TEST(ModuleReload, LoadUnloadCyclesLeaveDescriptorsAndHeapAsAfterTheFirst) {
  testing_support::ScratchWorkingDir dir;
  ASSERT_TRUE(writeSettingsFile());
  // The first cycle may leave what the loader and the C library keep for good.
  loadCreateUnload(1);
  const long descriptors = testing_support::openDescriptorCount();
  ASSERT_GT(descriptors, 0);
  const size_t heap = testing_support::heapInUse();
  constexpr int kCycles = 200;
  for (int cycle = 2; cycle <= kCycles; ++cycle) {
    ASSERT_NO_FATAL_FAILURE(loadCreateUnload(cycle * 199 % kCameras + 1)) << "cycle " << cycle;
  }
  EXPECT_EQ(testing_support::openDescriptorCount(), descriptors)
      << "descriptors after " << kCycles << " cycles";
  // The loader's own bookkeeping may move by a few bytes; a kept copy of this file is some
  // hundred kilobytes a cycle.
  const size_t after = testing_support::heapInUse();
  EXPECT_LE(after, heap + 4096) << "heap in use after 1 cycle: " << heap << " bytes, after "
                                << kCycles << ": " << after;
}

}  // namespace
