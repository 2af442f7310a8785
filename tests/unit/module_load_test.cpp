// The built module as a host sees it: loaded at run time, its three entry points found by name,
// and a camera driven through them. Linked with nothing of the module's own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "PelcoD_Brastok.h"
#include "temp_dir.h"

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

  testing_support::TempWorkingDir dir;  // the camera's speed comes from ./ini/PTZ.ini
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

TEST_F(ModuleLoad, InternalNamesAreNotVisible) {
  for (const char* name : {"loadSpeed", "saveSpeed", "buildFrame", "DllMain", "loadDescription"}) {
    EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
  }
}

}  // namespace
