// The OS layer on Windows: the COM port.
#include <windows.h>

#include <atomic>
#include <cctype>

#include "core/os.h"
#include "core/win32/os_win32.h"

namespace ptztools {
namespace os {

namespace {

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

// The name of the lock that every tool takes for the port: the same for every spelling.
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
std::string unsupported(const LineSettings& s) {
  if (s.dataBits < 5 || s.dataBits > 8)
    return "unsupported data bits " + std::to_string(s.dataBits);
  if (s.stopBits != 1 && s.stopBits != 2)
    return "unsupported stop bits " + std::to_string(s.stopBits);
  if (s.parity != 'N' && s.parity != 'E' && s.parity != 'O')
    return std::string("unsupported parity '") + s.parity + "'";
  return "";
}

}  // namespace

struct SerialDevice::Saved {
  HANDLE lock = nullptr;
  DCB settings{};
  COMMTIMEOUTS timeouts{};
  std::atomic<bool> restored{false};
};

namespace {

// Sets the line: rate and frame from the module, binary, no flow control of any kind (a camera
// line has no handshake wires, and 0x11/0x13 are ordinary bytes of a frame), DTR and RTS on for
// adapters that draw power from them or key an RS-485 driver. Returns what went wrong, or an
// empty string.
std::string apply(HANDLE handle, const DCB& saved, const LineSettings& s) {
  DCB dcb = saved;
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
  const std::string wanted = settingsText(s);
  if (!SetCommState(handle, &dcb))
    return "the port refused " + wanted + ": " + systemMessage(GetLastError());
  // SetCommState may succeed with a rate the port rounds to one of its own.
  DCB applied{};
  applied.DCBlength = sizeof applied;
  if (!GetCommState(handle, &applied))
    return "reading the settings back: " + systemMessage(GetLastError());
  if (applied.BaudRate != dcb.BaudRate || applied.ByteSize != dcb.ByteSize ||
      applied.Parity != dcb.Parity || applied.StopBits != dcb.StopBits) {
    return "the port refused " + wanted;
  }
  // Reads (none are made) return at once; a write may take its bytes' time on the wire and a
  // second more, so that a port that stopped sending fails the write rather than hang it.
  const DWORD byteMs = static_cast<DWORD>(
      (1000u * (1u + s.dataBits + (s.parity == 'N' ? 0u : 1u) + s.stopBits) + s.baudRate - 1) /
      s.baudRate);
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutMultiplier = byteMs + 1;
  timeouts.WriteTotalTimeoutConstant = 1000;
  if (!SetCommTimeouts(handle, &timeouts))
    return "setting the write time-out: " + systemMessage(GetLastError());
  return "";
}

}  // namespace

// Two hosts on one line would interleave their frames, so the port is taken two ways: opened
// without sharing, which Windows' own serial driver enforces, and a named lock that every tool
// takes before it touches the port, for drivers (and Wine) that let a second program in. The
// port's settings and time-outs at open are given back at restore.
SerialDevice::SerialDevice(const std::string& port, const LineSettings& settings) {
  const std::string path = devicePath(port);
  saved_ = new Saved;
  SetLastError(ERROR_SUCCESS);
  saved_->lock = CreateMutexA(nullptr, FALSE, lockName(path).c_str());
  const DWORD lockError = GetLastError();
  if (saved_->lock == nullptr || lockError == ERROR_ALREADY_EXISTS) {
    const bool exists = saved_->lock != nullptr;
    if (exists) CloseHandle(saved_->lock);
    saved_->lock = nullptr;
    error_ = exists || lockError == ERROR_ACCESS_DENIED
                 ? "device busy: " + port + " is in use by another ptzhost"
                 : "cannot lock " + port + ": " + systemMessage(lockError);
    return;
  }
  // Overlapped: the loop waits for its writes on an I/O completion port.
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    error_ = takenByAnother(error)
                 ? "device busy: " + port + " is in use by another program: " + systemMessage(error)
                 : "cannot open " + port + ": " + systemMessage(error);
    return;
  }
  saved_->settings.DCBlength = sizeof saved_->settings;
  if (!GetCommState(handle, &saved_->settings) || !GetCommTimeouts(handle, &saved_->timeouts)) {
    error_ = "cannot configure " + port + ": not a serial port: " + systemMessage(GetLastError());
    CloseHandle(handle);
    return;
  }
  std::string problem = unsupported(settings);
  if (problem.empty()) {
    problem = apply(handle, saved_->settings, settings);
    if (!problem.empty()) {
      SetCommTimeouts(handle, &saved_->timeouts);
      SetCommState(handle, &saved_->settings);
    }
  }
  if (!problem.empty()) {
    error_ = "cannot configure " + port + ": " + problem;
    CloseHandle(handle);
    return;
  }
  // Whatever an earlier user left in the buffers is not ours to send.
  PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  handle_ = reinterpret_cast<intptr_t>(handle);
}

SerialDevice::~SerialDevice() {
  restore();
  if (saved_->lock != nullptr) CloseHandle(saved_->lock);  // for the next tool
  delete saved_;
}

std::size_t SerialDevice::outputQueued() const {
  COMSTAT status{};
  DWORD errors = 0;
  if (handle_ == -1 || !ClearCommError(reinterpret_cast<HANDLE>(handle_), &errors, &status))
    return 0;
  return status.cbOutQue;
}

void SerialDevice::flushOutput() const {
  if (handle_ != -1) PurgeComm(reinterpret_cast<HANDLE>(handle_), PURGE_TXABORT | PURGE_TXCLEAR);
}

bool SerialDevice::hungUp() const {
  if (handle_ == -1) return false;
  COMSTAT status{};
  DWORD errors = 0;
  if (ClearCommError(reinterpret_cast<HANDLE>(handle_), &errors, &status)) return false;
  // What a serial driver answers once its device is gone (USB adapters differ in which).
  switch (GetLastError()) {
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

bool SerialDevice::writeLast(const uint8_t* bytes, std::size_t count,
                             std::chrono::milliseconds bound) {
  if (handle_ == -1) return false;
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return false;
  // The low bit of the event handle keeps this write's completion off the loop's port.
  overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(overlapped.hEvent) | 1);
  DWORD written = 0;
  bool ok = WriteFile(handle, bytes, static_cast<DWORD>(count), &written, &overlapped) != 0;
  if (!ok && GetLastError() == ERROR_IO_PENDING) {
    ok = WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(bound.count())) ==
             WAIT_OBJECT_0 &&
         GetOverlappedResult(handle, &overlapped, &written, FALSE) != 0;
    if (!ok) CancelIoEx(handle, &overlapped);
  }
  CloseHandle(reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(overlapped.hEvent) & ~1u));
  return ok && written == count;
}

void SerialDevice::restore() {
  if (saved_ == nullptr || handle_ == -1 || saved_->restored.exchange(true)) return;
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  // A port that went away takes neither; there is nothing left to give back then.
  SetCommTimeouts(handle, &saved_->timeouts);
  SetCommState(handle, &saved_->settings);
}

}  // namespace os
}  // namespace ptztools
