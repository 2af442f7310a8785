// The module's three exports. On Windows they are exported undecorated by the .def file; on
// POSIX the public header gives them default visibility and everything else is hidden.
#include "PelcoD_Brastok.h"
#include "pelcod_wire.h"
#include "driver/pelcod_drv.h"
#include "module/description_texts.h"
#include "platform/description.h"

namespace {
constexpr int kDescriptionBufferSize = 128;
}

extern "C" int32_t PTZ_CALL GetDrvInfo(char* text, int32_t* info1, int32_t* info2) {
  if (text != nullptr)
    platform::loadDescription(module_texts::kDescription, text, kDescriptionBufferSize);
  if (info1 != nullptr) *info1 = 0;
  if (info2 != nullptr) *info2 = 0;
  return 1;
}

extern "C" CommParam* PTZ_CALL GetCommParamEx(CommParam* param) {
  if (param == nullptr) return nullptr;
  param->baudRate = PELCOD_LINE_BAUD;
  param->parity = PELCOD_LINE_PARITY;
  param->dataBits = PELCOD_LINE_DATA_BITS;
  param->stopBits = PELCOD_LINE_STOP_BITS;
  param->extraByte = 0;
  param->extraWord1 = 1;
  param->extraWord2 = 0xFFFF;
  param->extraDword = 0;
  return param;
}

extern "C" PtzDrv* PTZ_CALL FactroyCXDrv(PtzDrv** out, uint64_t deviceId, SendFn send,
                                         uint32_t /*reserved*/) {
  PtzDrv* drv = pelcod::PelcoDDrv::create(deviceId, send);
  if (out != nullptr) *out = drv;
  return drv;
}
