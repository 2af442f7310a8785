// The built module as a host sees it: loaded at run time, its three entry points found by name,
// and a camera driven through them. Linked with nothing of the module's own.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PelcoD_Brastok.h"
#include "scratch_dir.h"

namespace {

std::vector<std::vector<uint8_t>> gFrames;
std::vector<uint32_t> gPorts;

int32_t PTZ_CALL recordFrame(PtzDrv*, uint32_t port, const uint8_t* frame, uint32_t length,
                             uint32_t extra) {
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(extra, 100u);
  gFrames.emplace_back(frame, frame + length);
  gPorts.push_back(port);
  return 0;
}

class ModuleLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(PELCOD_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(dlclose(handle_), 0) << dlerror();
    }
  }

  // Resolves `name` and checks that it lives in the module itself.
  void* resolve(const char* name) {
    void* symbol = dlsym(handle_, name);
    EXPECT_NE(symbol, nullptr) << name << ": " << dlerror();
    if (symbol == nullptr) return nullptr;
    Dl_info info;
    EXPECT_NE(dladdr(symbol, &info), 0) << name;
    char found[PATH_MAX];
    char built[PATH_MAX];
    EXPECT_NE(realpath(info.dli_fname, found), nullptr) << info.dli_fname;
    EXPECT_NE(realpath(PELCOD_MODULE_PATH, built), nullptr);
    EXPECT_STREQ(found, built) << name << " resolved outside the module";
    return symbol;
  }

  void* handle_ = nullptr;
};

TEST_F(ModuleLoad, ResolvesTheThreeEntryPointsAndDrivesACamera) {
  auto getDrvInfo = reinterpret_cast<GetDrvInfoFn>(resolve("GetDrvInfo"));
  auto getCommParamEx = reinterpret_cast<GetCommParamExFn>(resolve("GetCommParamEx"));
  auto factory = reinterpret_cast<FactroyCXDrvFn>(resolve("FactroyCXDrv"));
  ASSERT_TRUE(getDrvInfo != nullptr && getCommParamEx != nullptr && factory != nullptr);

  char text[128];
  int32_t info1 = -1;
  int32_t info2 = -1;
  EXPECT_EQ(getDrvInfo(text, &info1, &info2), 1);
  EXPECT_EQ(strncmp(text, "PELCO-D,Brastok Pelco-D", 23), 0) << text;
  EXPECT_EQ(info1, 0);
  EXPECT_EQ(info2, 0);

  CommParam param;
  memset(&param, 0xAA, sizeof param);
  EXPECT_EQ(getCommParamEx(&param), &param);
  EXPECT_EQ(param.baudRate, 2400u);
  EXPECT_EQ(param.parity, 'N');
  EXPECT_EQ(param.dataBits, 8);
  EXPECT_EQ(param.stopBits, 1);

  testing_support::ScratchWorkingDir dir;  // the camera's speed comes from ./ini/PTZ.ini
  ASSERT_FALSE(dir.path().empty());
  gFrames.clear();
  gPorts.clear();
  PtzDrv* drv = nullptr;
  ASSERT_EQ(factory(&drv, 1, &recordFrame, 0), drv);
  ASSERT_NE(drv, nullptr);
  EXPECT_EQ(drv->SetLink(5, 1, 0), 0);
  EXPECT_EQ(drv->Control(PTZ_LEFT, nullptr, 0), PTZ_OK);
  EXPECT_EQ(drv->Control(PTZ_STOP, nullptr, 0), PTZ_OK);
  drv->Release();

  const std::vector<std::vector<uint8_t>> expected = {{0xFF, 0x01, 0x00, 0x04, 0x31, 0x31, 0x67},
                                                      {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}};
  EXPECT_EQ(gFrames, expected);
  EXPECT_EQ(gPorts, (std::vector<uint32_t>{5, 5}));
}

// A transport that holds the tour's thread inside SendFn the way a hung serial write does: at
// least until the host has given the thread up and unloaded the module, then until the test
// lets it go, or until `holdFor` more passes (a write that times out by itself).
struct StuckLine {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool unloaded = false;
  bool released = false;
  bool left = false;
  std::chrono::milliseconds holdFor{0};
};
StuckLine* gLine = nullptr;

// Lets the held thread go however the case ends, a failed assertion included, so that it never
// outlives the StuckLine it waits on.
struct LetGoAtTheEnd {
  StuckLine& line;
  ~LetGoAtTheEnd() {
    std::unique_lock<std::mutex> lock(line.mutex);
    line.unloaded = line.released = true;
    line.changed.notify_all();
    if (line.entered)
      line.changed.wait_for(lock, std::chrono::seconds(10), [&] { return line.left; });
  }
};

int32_t PTZ_CALL stuckSend(PtzDrv*, uint32_t, const uint8_t*, uint32_t, uint32_t) {
  std::unique_lock<std::mutex> lock(gLine->mutex);
  gLine->entered = true;
  gLine->changed.notify_all();
  gLine->changed.wait(lock, [] { return gLine->unloaded; });
  gLine->changed.wait_for(lock, gLine->holdFor, [] { return gLine->released; });
  gLine->left = true;
  gLine->changed.notify_all();
  return 0;
}

size_t threadCount() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

bool waitForThreadCount(size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (threadCount() != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The host releases the camera while its tour thread is stuck in SendFn (Release gives up on the
// thread after its bound) and unloads the module, as the header allows. When SendFn returns, the
// thread runs on in the module's code: that code must still be there. Once no thread of the
// module's can run any more, the module loads and works as before.
TEST_F(ModuleLoad, UnloadWhileAGivenUpTourThreadIsStillInSendFn) {
  struct Case {
    const char* name;
    // How long SendFn hangs on once the module is unloaded; 0: until the test lets it go.
    std::chrono::milliseconds holdFor;
  };
  for (const Case& c :
       {Case{"SendFn returns 0.5 s after the unload", std::chrono::milliseconds(500)},
        Case{"SendFn returns only when let go", std::chrono::milliseconds(0)}}) {
    SCOPED_TRACE(c.name);
    if (handle_ == nullptr) handle_ = dlopen(PELCOD_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto factory = reinterpret_cast<FactroyCXDrvFn>(resolve("FactroyCXDrv"));
    ASSERT_NE(factory, nullptr);
    std::thread([] {}).join();  // a sanitizer's helper thread starts with the first one
    const size_t baseline = threadCount();

    StuckLine line;
    line.holdFor = c.holdFor.count() != 0 ? c.holdFor : std::chrono::hours(1);
    gLine = &line;
    const LetGoAtTheEnd letGo{line};
    testing_support::ScratchWorkingDir dir;
    ASSERT_FALSE(dir.path().empty());
    PtzDrv* drv = factory(nullptr, 9, &stuckSend, 0);
    ASSERT_NE(drv, nullptr);
    uint8_t request[PTZ_TOUR_REQUEST_SIZE(1)] = {1, 4, 50, 50, 0};
    ASSERT_EQ(drv->Control(PTZ_START_TOUR, request, 0), PTZ_OK);
    {
      std::unique_lock<std::mutex> lock(line.mutex);
      ASSERT_TRUE(
          line.changed.wait_for(lock, std::chrono::seconds(10), [&] { return line.entered; }));
    }
    // SendFn holds the thread until the unload below: Release can only return by giving it up
    // (after about a second; the bound is generous for a loaded machine).
    const auto before = std::chrono::steady_clock::now();
    drv->Release();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    ASSERT_EQ(dlclose(handle_), 0) << dlerror();
    handle_ = nullptr;
    EXPECT_EQ(threadCount(), baseline + 1) << "the tour thread should still be in SendFn";

    {
      std::unique_lock<std::mutex> lock(line.mutex);
      line.unloaded = true;
      line.released = c.holdFor.count() == 0;
      line.changed.notify_all();
      ASSERT_TRUE(line.changed.wait_for(lock, std::chrono::seconds(10), [&] { return line.left; }));
    }
    ASSERT_TRUE(waitForThreadCount(baseline)) << "the given-up thread did not end";
    gLine = nullptr;
  }

  // Loaded again, it drives a camera.
  handle_ = dlopen(PELCOD_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle_, nullptr) << dlerror();
  auto factory = reinterpret_cast<FactroyCXDrvFn>(resolve("FactroyCXDrv"));
  ASSERT_NE(factory, nullptr);
  testing_support::ScratchWorkingDir dir;
  gFrames.clear();
  PtzDrv* drv = factory(nullptr, 1, &recordFrame, 0);
  ASSERT_NE(drv, nullptr);
  EXPECT_EQ(drv->Control(PTZ_UP, nullptr, 0), PTZ_OK);
  drv->Release();
  EXPECT_EQ(gFrames.size(), 1u);
}

// Keeping the module loaded is only for a thread that was given up: a tour stopped in time leaves
// nothing behind, and unloading unmaps the module.
TEST_F(ModuleLoad, UnloadsWhenNoThreadOfItsOwnCanRun) {
  auto factory = reinterpret_cast<FactroyCXDrvFn>(resolve("FactroyCXDrv"));
  ASSERT_NE(factory, nullptr);
  testing_support::ScratchWorkingDir dir;
  gFrames.clear();
  PtzDrv* drv = factory(nullptr, 1, &recordFrame, 0);
  ASSERT_NE(drv, nullptr);
  uint8_t request[PTZ_TOUR_REQUEST_SIZE(1)] = {1, 4, 50, 50, 0};
  ASSERT_EQ(drv->Control(PTZ_START_TOUR, request, 0), PTZ_OK);
  ASSERT_EQ(drv->Control(PTZ_STOP_TOUR, nullptr, 0), PTZ_OK);
  drv->Release();
  ASSERT_EQ(dlclose(handle_), 0) << dlerror();
  handle_ = nullptr;
  EXPECT_EQ(dlopen(PELCOD_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the module is still mapped after its last unload";
}

}  // namespace
