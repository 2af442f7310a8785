#include <windows.h>

#include <atomic>
#include <cctype>

#include "common/system_message_win32.h"
#include "ptzhost/serial_line.h"

namespace ptzhost {
namespace {

using ptztools::systemMessage;

const char kDevicePrefix[] = "\\\\.\\";

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// "COM3", "com12" and "\\.\COM12" all name a port; CreateFile finds COM1 to COM9 by their short
// names only, so every COM port is opened by its device path. Anything else (another device's
// path) is taken as given.
std::string devicePath(const std::string& port) {
  bool comPort = port.size() > 3 && (port[0] == 'C' || port[0] == 'c') &&
                 (port[1] == 'O' || port[1] == 'o') && (port[2] == 'M' || port[2] == 'm');
  for (std::size_t i = 3; comPort && i < port.size(); ++i)
    comPort = std::isdigit(static_cast<unsigned char>(port[i])) != 0;
  return comPort ? kDevicePrefix + port : port;
}

// The name of the lock that every ptzhost takes for the port: the same for every spelling.
std::string lockName(const std::string& path) {
  std::string name = startsWith(path, kDevicePrefix) ? path.substr(4) : path;
  for (char& c : name) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c == '\\') c = '/';  // a backslash would name a namespace
  }
  return "Global\\ptzhost-line-" + name;
}

bool takenByAnother(DWORD error) {
  // Windows refuses a second open of a COM port with "access denied"; other drivers speak of
  // sharing.
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// The port's settings, checked before anything is changed: a DCB takes any number.
std::string unsupported(const ptztools::LineSettings& s) {
  if (s.dataBits < 5 || s.dataBits > 8)
    return "unsupported data bits " + std::to_string(s.dataBits);
  if (s.stopBits != 1 && s.stopBits != 2)
    return "unsupported stop bits " + std::to_string(s.stopBits);
  if (s.parity != 'N' && s.parity != 'E' && s.parity != 'O')
    return std::string("unsupported parity '") + s.parity + "'";
  return "";
}

// A COM port opened for this program alone and set from the module's line settings.
//
// Two hosts on one line would interleave their frames, so the port is taken two ways: opened
// without sharing, which Windows' own serial driver enforces, and a named lock that every
// ptzhost takes before it touches the port, for drivers (and Wine) that let a second program in.
// The port's settings and time-outs at open are given back at restore.
class ComLine : public Line {
 public:
  ComLine(const std::string& port, const ptztools::LineSettings& settings) : port_(port) {
    const std::string path = devicePath(port);
    SetLastError(ERROR_SUCCESS);
    lock_ = CreateMutexA(nullptr, FALSE, lockName(path).c_str());
    const DWORD lockError = GetLastError();
    if (lock_ == nullptr || lockError == ERROR_ALREADY_EXISTS) {
      if (lock_ != nullptr) CloseHandle(lock_);
      if (lock_ != nullptr || lockError == ERROR_ACCESS_DENIED)
        throw SerialError("device busy: " + port + " is in use by another ptzhost");
      throw SerialError("cannot lock " + port + ": " + systemMessage(lockError));
    }

    handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      CloseHandle(lock_);
      if (takenByAnother(error)) {
        throw SerialError("device busy: " + port +
                          " is in use by another program: " + systemMessage(error));
      }
      throw SerialError("cannot open " + port + ": " + systemMessage(error));
    }

    saved_.DCBlength = sizeof saved_;
    if (!GetCommState(handle_, &saved_) || !GetCommTimeouts(handle_, &savedTimeouts_)) {
      fail("cannot configure " + port + ": not a serial port: " + systemMessage(GetLastError()));
    }
    std::string problem = unsupported(settings);
    if (!problem.empty()) fail("cannot configure " + port + ": " + problem);
    problem = apply(settings);
    if (!problem.empty()) {
      restore();
      fail("cannot configure " + port + ": " + problem);
    }
    // Whatever an earlier user left in the buffers is not ours to send.
    PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  }

  ~ComLine() override {
    restore();
    CloseHandle(handle_);
    CloseHandle(lock_);  // and with it the port, for the next ptzhost
  }
  ComLine(const ComLine&) = delete;
  ComLine& operator=(const ComLine&) = delete;

  void write(const uint8_t* bytes, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      DWORD written = 0;
      if (!WriteFile(handle_, bytes + done, static_cast<DWORD>(count - done), &written, nullptr)) {
        throw SerialError("write to " + port_ + " failed: " + systemMessage(GetLastError()));
      }
      // A write ends short only at its time-out: the port took nothing for that long.
      if (written == 0) throw SerialError("write to " + port_ + " timed out");
      done += written;
    }
  }

  void drain() override {
    if (!FlushFileBuffers(handle_))
      throw SerialError("drain of " + port_ + " failed: " + systemMessage(GetLastError()));
  }

  void restore() override {
    if (restored_.exchange(true)) return;
    // A port that went away takes neither; there is nothing left to give back then.
    SetCommTimeouts(handle_, &savedTimeouts_);
    SetCommState(handle_, &saved_);
  }

 private:
  [[noreturn]] void fail(const std::string& message) {
    CloseHandle(handle_);
    CloseHandle(lock_);
    throw SerialError(message);
  }

  // Sets the line: rate and frame from the module, binary, no flow control of any kind (a
  // camera line has no handshake wires, and 0x11/0x13 are ordinary bytes of a frame), DTR and
  // RTS on for adapters that draw power from them or key an RS-485 driver. Returns what went
  // wrong, or an empty string.
  std::string apply(const ptztools::LineSettings& s) {
    DCB dcb = saved_;
    dcb.BaudRate = s.baudRate;
    dcb.ByteSize = s.dataBits;
    dcb.Parity = s.parity == 'E' ? EVENPARITY : s.parity == 'O' ? ODDPARITY : NOPARITY;
    dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = s.parity != 'N';
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    const std::string wanted = ptztools::settingsText(s);
    if (!SetCommState(handle_, &dcb))
      return "the port refused " + wanted + ": " + systemMessage(GetLastError());

    // SetCommState may succeed with a rate the port rounds to one of its own.
    DCB applied{};
    applied.DCBlength = sizeof applied;
    if (!GetCommState(handle_, &applied))
      return "reading the settings back: " + systemMessage(GetLastError());
    if (applied.BaudRate != dcb.BaudRate || applied.ByteSize != dcb.ByteSize ||
        applied.Parity != dcb.Parity || applied.StopBits != dcb.StopBits) {
      return "the port refused " + wanted;
    }

    // Reads (none are made) return at once; a write may take its bytes' time on the wire and a
    // second more, so that a port that stopped sending fails the write rather than hang it.
    const auto byteTime = ptztools::wireTime(s, 1);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutMultiplier =
        static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(byteTime).count()) + 1;
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!SetCommTimeouts(handle_, &timeouts))
      return "setting the write time-out: " + systemMessage(GetLastError());
    return "";
  }

  std::string port_;
  HANDLE lock_ = nullptr;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DCB saved_{};
  COMMTIMEOUTS savedTimeouts_{};
  std::atomic<bool> restored_{false};
};

}  // namespace

std::unique_ptr<Line> openSerialLine(const std::string& path,
                                     const ptztools::LineSettings& settings) {
  return std::make_unique<ComLine>(path, settings);
}

}  // namespace ptzhost
