// The cost of a command: Control for a move, a stop and a go-to-preset with a transport that does
// nothing, beside a baseline that only fills a constant 7-byte frame and makes the same indirect
// call to the transport. The ratio of the two is the driver's own overhead (dispatch, speed
// conversion, checksum, the atomic speed and last command).
#include <benchmark/benchmark.h>

#include <string.h>

#include "PelcoD_Brastok.h"
#include "scratch_dir.h"

namespace {

int32_t PTZ_CALL discardFrame(PtzDrv*, uint32_t, const uint8_t*, uint32_t, uint32_t) { return 0; }

// Both sides call the transport through a pointer the compiler cannot see through.
SendFn opaqueSend() {
  SendFn send = discardFrame;
  benchmark::DoNotOptimize(send);
  return send;
}

struct Camera {
  testing_support::ScratchWorkingDir dir;  // no settings file: the default speed
  PtzDrv* drv = FactroyCXDrv(nullptr, 1, opaqueSend(), 0);
  Camera() { drv->SetLink(1, 1, 0); }
  ~Camera() { drv->Release(); }
};

void BM_Baseline(benchmark::State& state) {
  const SendFn send = opaqueSend();
  PtzDrv* self = nullptr;
  benchmark::DoNotOptimize(self);
  for (auto _ : state) {
    uint8_t frame[7] = {0xFF, 0x01, 0x00, 0x04, 0x31, 0x31, 0x67};
    benchmark::DoNotOptimize(frame);
    benchmark::DoNotOptimize(send(self, 1, frame, 7, 100));
  }
}
BENCHMARK(BM_Baseline);

// The same, reached as the host reaches Control: through an indirect call into a function that
// is not inlined, so both sides pay for two indirect calls.
__attribute__((noinline)) int32_t fillAndSend(PtzDrv* self, SendFn send) {
  uint8_t frame[7] = {0xFF, 0x01, 0x00, 0x04, 0x31, 0x31, 0x67};
  benchmark::DoNotOptimize(frame);
  return send(self, 1, frame, 7, 100);
}

void BM_BaselineThroughCall(benchmark::State& state) {
  const SendFn send = opaqueSend();
  int32_t (*entry)(PtzDrv*, SendFn) = fillAndSend;
  benchmark::DoNotOptimize(entry);
  PtzDrv* self = nullptr;
  benchmark::DoNotOptimize(self);
  for (auto _ : state) benchmark::DoNotOptimize(entry(self, send));
}
BENCHMARK(BM_BaselineThroughCall);

void controlLoop(benchmark::State& state, int32_t code, void* param) {
  Camera camera;
  PtzDrv* drv = camera.drv;
  benchmark::DoNotOptimize(drv);
  for (auto _ : state) benchmark::DoNotOptimize(drv->Control(code, param, 0));
}

void BM_ControlMove(benchmark::State& state) { controlLoop(state, PTZ_LEFT, nullptr); }
BENCHMARK(BM_ControlMove);

void BM_ControlStop(benchmark::State& state) { controlLoop(state, PTZ_STOP, nullptr); }
BENCHMARK(BM_ControlStop);

void BM_ControlGotoPreset(benchmark::State& state) {
  uint8_t preset = 5;
  controlLoop(state, PTZ_GOTO_PRESET, &preset);
}
BENCHMARK(BM_ControlGotoPreset);

}  // namespace

BENCHMARK_MAIN();
