// Everything the gateway takes from the host side, in one place: the command words (ptzhost's
// parser), the module (loaded by path, its three exports), the serial line (opened for this
// program alone at the module's settings) and the description of a frame. The rest of the
// gateway knows the host side only through this header.
#ifndef TOOLS_PTZGATE_HOST_ADAPTER_H
#define TOOLS_PTZGATE_HOST_ADAPTER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PelcoD_Brastok.h"

namespace ptzhost {
class Module;
}

namespace ptzgate {

// One command in ptzhost's words, ready for Control.
struct ModuleCommand {
  int32_t code = 0;
  std::vector<uint8_t> param;  // goto/set-preset: {preset}; speed: {pan, tilt}; tour: a TourRequest
  std::string text;            // as written, for messages
};

struct ParsedCommand {
  bool ok = false;
  ModuleCommand command;
  std::string error;  // one line naming what is wrong, when !ok
};

// Parses exactly one command ("left", "goto 3", "tour 1:50:50:2 2:50:50:2"). The host's own
// words (wait, help, quit) and anything that is more or less than one command are refused.
ParsedCommand parseCommand(const std::string& text);

// Codes that keep a camera moving until a stop: the eight moves and the lens commands.
bool isMotionCode(int32_t code);

// The module file, loaded once.
class HostModule {
 public:
  // `path` empty: the module installed with the program (or this build's). Throws
  // std::runtime_error naming the path and the loader's reason.
  explicit HostModule(const std::string& path);
  ~HostModule();
  HostModule(const HostModule&) = delete;
  HostModule& operator=(const HostModule&) = delete;

  const std::string& path() const;
  std::string description() const;
  CommParam commParam() const;
  // One frame's time on the module's line.
  std::chrono::nanoseconds frameTime() const;
  // Creates a driver object; null when the module could not.
  PtzDrv* create(uint64_t deviceId, SendFn send) const;

 private:
  std::unique_ptr<ptzhost::Module> module_;
};

// The driver's speed word as the module keeps it (written by its tour thread too).
uint16_t moduleSpeed(PtzDrv* drv);
// True from a tour's start to its stop, as the module tells it.
bool tourRunning(PtzDrv* drv);

// A serial device opened for this program alone (the advisory lock every host takes and the
// tty's exclusive mode), set raw at `param`, as an Asio port. The device's own settings are put
// back by closeLine. Returns null with `error` naming the device and the reason.
std::unique_ptr<boost::asio::serial_port> openLine(boost::asio::io_context& io,
                                                   const std::string& device,
                                                   const CommParam& param, std::string& error);
// Drops what is still in the device's buffers (a bounded end on a line that holds off), restores
// its settings and closes it.
void closeLine(boost::asio::serial_port& port, bool discardPending);
// True when the other end has gone (a hang-up on the device).
bool lineHungUp(boost::asio::serial_port& port);

enum class FrameClass { Move, Stop, Other };

struct FrameDescription {
  FrameClass frameClass = FrameClass::Other;
  std::string hex;   // "FF 01 00 04 31 31 67"
  std::string text;  // "pan left 49"
};

// What a frame asks of the camera, as ptzsim would report it.
FrameDescription describeFrame(const uint8_t* frame, std::size_t length);

}  // namespace ptzgate

#endif
