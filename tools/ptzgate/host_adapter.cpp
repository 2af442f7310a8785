/*
 * Translates between the gateway and the host program's code: text becomes one module command, a
 * module file yields driver objects, a device path becomes an Asio port, and frame bytes become a
 * class with readable text. openLine and closeLine share a list of saved device settings keyed by
 * descriptor, so a port opened here has to be closed through closeLine for the device to get its
 * settings back. Parse and module load errors leave as text or std::runtime_error, so callers need
 * none of the host's exception types.
 */
#include "ptzgate/host_adapter.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

#include "common/frame_decoder.h"
#include "common/frame_format.h"
#include "common/line_settings.h"
#include "common/number_parser.h"
#include "common/tty_settings.h"
#include "ptzhost/command_parser.h"
#include "ptzhost/module_loader.h"
#include "ptzhost/module_location.h"
#include "ptzhost/serial_line.h"

namespace ptzgate {

// parsed.ok turns true only after the last check, so an early return carries just an error. Text
// that parses to two commands is refused whole; the first of them is not run.
ParsedCommand parseCommand(const std::string& text) {
  ParsedCommand parsed;
  // A command is one short line; anything else is not something a person or program meant.
  if (text.size() > 1024) {
    parsed.error = "command too long";
    return parsed;
  }
  // The unsigned type matters: where char is signed, the bytes of a UTF-8 letter would be negative
  // and count as below 0x20. Tab (0x09) and newline (0x0A) are refused here.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      parsed.error = "the command holds a control character";
      return parsed;
    }
  }
  try {
    const std::vector<ptzhost::Command> commands = ptzhost::parseCommands(ptzhost::splitLine(text));
    if (commands.size() != 1) {
      parsed.error = commands.empty() ? "no command" : "one command at a time";
      return parsed;
    }
    const ptzhost::Command& command = commands.front();
    if (command.type != ptzhost::Command::Type::Control) {
      parsed.error = ptztools::quoted(command.text) + " is not a camera command";
      return parsed;
    }
    parsed.ok = true;
    parsed.command.code = command.code;
    parsed.command.param = command.bytes;
    parsed.command.text = command.text.empty() ? text : command.text;
  } catch (const ptztools::ParseError& e) {
    parsed.error = e.what();
  }
  return parsed;
}

// Both tests are ranges, so they rest on the numeric order of the PTZ_ constants: a code added
// between the ends of either range would count as motion.
bool isMotionCode(int32_t code) {
  return (code >= PTZ_UP && code <= PTZ_DOWN_RIGHT) ||
         (code >= PTZ_IRIS_OPEN && code <= PTZ_ZOOM_TELE);
}

HostModule::HostModule(const std::string& path) {
  try {
    module_ = std::make_unique<ptzhost::Module>(ptzhost::locateModule(path).path);
  } catch (const ptzhost::ModuleError& e) {
    throw std::runtime_error(e.what());
  }
}

// Defined here because the header only forward-declares ptzhost::Module, and unique_ptr cannot
// delete an incomplete type.
HostModule::~HostModule() = default;

const std::string& HostModule::path() const { return module_->path(); }

std::string HostModule::description() const {
  char text[128] = {0};
  module_->getDrvInfo(text, nullptr, nullptr);
  text[sizeof text - 1] = '\0';
  return text;
}

CommParam HostModule::commParam() const {
  CommParam param{};
  module_->getCommParamEx(&param);
  return param;
}

std::chrono::nanoseconds HostModule::frameTime() const {
  return ptztools::wireTime(ptzhost::lineSettings(commParam()), PELCOD_FRAME_LENGTH);
}

PtzDrv* HostModule::create(uint64_t deviceId, SendFn send) const {
  // Starts null, so a factory call that sets nothing reaches the caller as null.
  PtzDrv* drv = nullptr;
  module_->factory(&drv, deviceId, send, 0);
  return drv;
}

uint16_t moduleSpeed(PtzDrv* drv) {
  const void* word = drv->GetParamPtr(PTZ_PARAM_SPEED, 0);
  if (word == nullptr) return 0;
  // The tour thread writes it at each stop, as one atomic word.
  return __atomic_load_n(static_cast<const uint16_t*>(word), __ATOMIC_RELAXED);
}

// GetParamPtr gives the address of the handle, not the handle, so there are two nulls to tell
// apart: no address at all, and an address that holds a null handle. Both mean no tour.
bool tourRunning(PtzDrv* drv) {
  void* const* handle = static_cast<void* const*>(drv->GetParamPtr(PTZ_PARAM_TOUR_THREAD, 0));
  return handle != nullptr && __atomic_load_n(handle, __ATOMIC_RELAXED) != nullptr;
}

namespace {

// The device's settings as found, kept for closeLine, by descriptor.
struct SavedTty {
  // The system reuses descriptor numbers, so an entry must go when its port closes, or a later
  // port with the same number would match old settings.
  int fd;
  termios settings;
  bool exclusive;
};
std::vector<SavedTty>& savedTtys() {
  static std::vector<SavedTty> saved;  // touched on the gateway's loop thread only
  return saved;
}

}  // namespace

std::unique_ptr<boost::asio::serial_port> openLine(boost::asio::io_context& io,
                                                   const std::string& device,
                                                   const CommParam& param, std::string& error) {
  // Two hosts on one line would interleave their frames: the same advisory lock as ptzhost and
  // the tty's exclusive mode keep the line to one of them. O_NONBLOCK: a port without carrier
  // must not block the open, and Asio writes without blocking anyway.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno == EBUSY ? "device busy: " + device + " is in use by another program"
                           : "cannot open " + device + ": " + strerror(errno);
    return nullptr;
  }
  // The lock comes before the settings are read or changed, so a device that another host has
  // locked keeps its own. LOCK_NB makes a held lock fail at once instead of blocking the loop.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? "device busy: " + device + " is in use by another program"
                                 : "cannot lock " + device + ": " + strerror(errno);
    ::close(fd);
    return nullptr;
  }
  SavedTty saved{fd, {}, false};
  if (tcgetattr(fd, &saved.settings) != 0) {
    error = "cannot configure " + device + ": not a terminal: " + strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // A device that refuses exclusive mode is still used; the flag records whether it was set, so it
  // is cleared later only in that case.
  saved.exclusive = ioctl(fd, TIOCEXCL) == 0;
  const std::string problem = ptztools::applyLineSettings(fd, ptzhost::lineSettings(param));
  if (!problem.empty()) {
    tcsetattr(fd, TCSANOW, &saved.settings);
    if (saved.exclusive) ioctl(fd, TIOCNXCL);
    ::close(fd);
    error = "cannot configure " + device + ": " + problem;
    return nullptr;
  }
  // Whatever an earlier user left in the buffers is not ours to send.
  tcflush(fd, TCIOFLUSH);
  auto port = std::make_unique<boost::asio::serial_port>(io);
  boost::system::error_code ec;
  // On success the port owns the descriptor and closes it; on failure it is still ours, hence the
  // ::close below.
  port->assign(fd, ec);
  if (ec) {
    ::close(fd);
    error = "cannot use " + device + ": " + ec.message();
    return nullptr;
  }
  savedTtys().push_back(saved);
  return port;
}

void closeLine(boost::asio::serial_port& port, bool discardPending) {
  if (!port.is_open()) return;
  const int fd = port.native_handle();
  if (discardPending) tcflush(fd, TCOFLUSH);
  auto& saved = savedTtys();
  // The settings go back while the descriptor is still open. Erasing invalidates the iterator, so
  // the loop must end right after it.
  for (auto it = saved.begin(); it != saved.end(); ++it) {
    if (it->fd != fd) continue;
    // A line that went away takes neither; there is nothing left to give back then.
    tcsetattr(fd, TCSANOW, &it->settings);
    if (it->exclusive) ioctl(fd, TIOCNXCL);
    saved.erase(it);
    break;
  }
  boost::system::error_code ignored;
  port.close(ignored);
}

bool lineHungUp(boost::asio::serial_port& port) {
  if (!port.is_open()) return true;
  // No events are requested because poll reports these three conditions regardless, and the zero
  // timeout makes it return at once.
  pollfd p{port.native_handle(), 0, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

FrameDescription describeFrame(const uint8_t* frame, std::size_t length) {
  FrameDescription d;
  d.hex = ptztools::hexBytes(frame, length);
  // Tested before the copy because bytes has a fixed size; hex is already filled, so a frame of
  // the wrong length can still be shown.
  if (length != PELCOD_FRAME_LENGTH) {
    d.text = "not a frame";
    return d;
  }
  ptztools::FrameBytes bytes{};
  std::copy(frame, frame + length, bytes.begin());
  const ptztools::DecodedFrame decoded = ptztools::decodeFrame(bytes);
  d.text = ptztools::describeAction(decoded);
  d.frameClass = decoded.kind == ptztools::FrameKind::Motion ? FrameClass::Move
                 : decoded.kind == ptztools::FrameKind::Stop ? FrameClass::Stop
                                                             : FrameClass::Other;
  return d;
}

}  // namespace ptzgate
