// The OS layer on POSIX (Linux): pthreads, sigwait, termios, flock, dlopen.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <thread>
#include <vector>

#include "core/os.h"

namespace ptztools {

// ---- the lock ----

namespace {
pthread_mutex_t* nativeMutex(unsigned char* storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage);
}
pthread_cond_t* nativeCondition(unsigned char* storage) {
  return reinterpret_cast<pthread_cond_t*>(storage);
}
}  // namespace

static_assert(sizeof(pthread_mutex_t) <= 64 && sizeof(pthread_cond_t) <= 64,
              "the lock's storage cannot hold the pthread objects");

Mutex::Mutex() { pthread_mutex_init(nativeMutex(storage_), nullptr); }
Mutex::~Mutex() { pthread_mutex_destroy(nativeMutex(storage_)); }
void Mutex::lock() { pthread_mutex_lock(nativeMutex(storage_)); }
bool Mutex::try_lock() { return pthread_mutex_trylock(nativeMutex(storage_)) == 0; }
void Mutex::unlock() { pthread_mutex_unlock(nativeMutex(storage_)); }

Condition::Condition() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(nativeCondition(storage_), &attr);
  pthread_condattr_destroy(&attr);
}
Condition::~Condition() { pthread_cond_destroy(nativeCondition(storage_)); }
void Condition::waitFor(Mutex& mutex, std::chrono::milliseconds timeout) {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  const long long ns = at.tv_nsec + static_cast<long long>(timeout.count() % 1000) * 1000000;
  at.tv_sec += static_cast<time_t>(timeout.count() / 1000 + ns / 1000000000);
  at.tv_nsec = static_cast<long>(ns % 1000000000);
  pthread_cond_timedwait(nativeCondition(storage_), nativeMutex(mutex.storage_), &at);
}
void Condition::notifyAll() { pthread_cond_broadcast(nativeCondition(storage_)); }

namespace os {
namespace {

std::string reason() { return strerror(errno); }

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU})
    sigaddset(&set, s);
  return set;
}

}  // namespace

// ---- the process ----

void prepareProcess() {
  // Before anything else opens a file: a closed 0, 1 or 2 would be taken by it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  signal(SIGPIPE, SIG_IGN);
}

std::string programDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string self(path, static_cast<std::size_t>(n));
  const std::size_t slash = self.find_last_of('/');
  return slash == std::string::npos ? "" : self.substr(0, slash == 0 ? 1 : slash);
}

std::string watchSignals(void (*take)(void*, int), void* context) {
  const sigset_t set = endingSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return "cannot block signals";
  std::thread([take, context] {
    const sigset_t signals = endingSignals();
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) == 0) take(context, sig);
    }
  }).detach();
  return "";
}

void runBounded(std::function<void()> action, std::chrono::milliseconds bound) {
  struct Done {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
    bool done = false;
  };
  // Shared with the thread, which may outlive this wait by the moment until the process ends.
  Done* done = new Done;
  std::thread([done, action = std::move(action)] {
    action();
    pthread_mutex_lock(&done->mutex);
    done->done = true;
    pthread_cond_broadcast(&done->cv);
    pthread_mutex_unlock(&done->mutex);
  }).detach();
  timespec at{};
  clock_gettime(CLOCK_REALTIME, &at);
  at.tv_sec += static_cast<time_t>(bound.count() / 1000);
  at.tv_nsec += static_cast<long>(bound.count() % 1000) * 1000000;
  if (at.tv_nsec >= 1000000000) {
    ++at.tv_sec;
    at.tv_nsec -= 1000000000;
  }
  pthread_mutex_lock(&done->mutex);
  while (!done->done && pthread_cond_timedwait(&done->cv, &done->mutex, &at) == 0) {
  }
  pthread_mutex_unlock(&done->mutex);
}

void startThread(std::function<void()> action) { std::thread(std::move(action)).detach(); }

bool asksReread(int sig) { return sig == SIGHUP; }

bool suspends(int sig) { return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

// SIGSTOP cannot be blocked: the process stops at once, and kill() returns after SIGCONT.
void suspendNow() { kill(getpid(), SIGSTOP); }

void sleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void exitNow(int status) { _exit(status); }

std::string lastError() { return reason(); }

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

PathKind pathKind(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return PathKind::Missing;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  return S_ISREG(st.st_mode) ? PathKind::File : PathKind::Other;
}

bool isLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string linkTarget(const std::string& path) {
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return "";
  return std::string(target, static_cast<std::size_t>(length));
}

bool mayAccess(const std::string& path, bool write) {
  return access(path.c_str(), write ? W_OK : R_OK) == 0;
}

// ---- a private folder ----

namespace {

// Removes `name` in `dirfd` with everything under it. Links are removed, never followed.
void removeTree(int parent, const char* name) {
  if (unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // The names first: what a directory stream returns once entries go is not defined.
    std::vector<std::string> names;
    if (DIR* dir = fdopendir(fd)) {
      while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
          names.push_back(entry->d_name);
      }
      for (const std::string& entry : names) removeTree(dirfd(dir), entry.c_str());
      closedir(dir);
    } else {
      close(fd);
    }
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

PrivateFolder::PrivateFolder() {
  char former[PATH_MAX];
  if (getcwd(former, sizeof former) == nullptr) {
    error_ = "cannot tell the current directory: " + reason();
    return;
  }
  former_ = std::string(former) + (former[1] == '\0' ? "" : "/");
  // Not read: only gone back to (a directory this user may enter but not list will do).
  const int handle = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) {
    error_ = "cannot keep the current directory: " + reason();
    return;
  }
  const char* temporary = getenv("TMPDIR");
  const std::string base = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
  std::string name = base + "/ptzhost-XXXXXX";
  // mkdtemp makes it new, with mode 0700.
  const bool made = mkdtemp(&name[0]) != nullptr;
  if (!made || chdir(name.c_str()) != 0) {
    error_ = "cannot make a private folder in " + base + ": " + reason();
    if (made) rmdir(name.c_str());
    close(handle);
    return;
  }
  path_ = name;
  formerHandle_ = handle;
}

PrivateFolder::~PrivateFolder() {
  if (formerHandle_ < 0) return;
  const int handle = static_cast<int>(formerHandle_);
  if (fchdir(handle) != 0) {
    // Out of the folder all the same, so that it can go.
    if (chdir("/") != 0) return;
  }
  close(handle);
  removeTree(AT_FDCWD, path_.c_str());
}

// ---- the user's encoding ----

namespace {

// The character set of the user's locale: the installed locale's own word for it, else the
// one its name gives ("zh_CN.GB18030"), else UTF-8 (which covers plain ASCII).
std::string userCodeset() {
  const locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (user != static_cast<locale_t>(nullptr)) {
    std::string codeset = nl_langinfo_l(CODESET, user);
    freelocale(user);
    // The C locale's ASCII: bytes above it are taken as UTF-8, which a terminal most likely is.
    if (codeset != "ANSI_X3.4-1968") return codeset;
  }
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    const char* dot = strchr(value, '.');
    if (dot == nullptr) break;
    return std::string(dot + 1, strcspn(dot + 1, "@"));
  }
  return "UTF-8";
}

}  // namespace

CharacterReader::CharacterReader() = default;

CharacterReader::~CharacterReader() {
  if (state_ != nullptr) iconv_close(static_cast<iconv_t>(state_));
}

std::pair<std::size_t, long> CharacterReader::next(std::string_view text) {
  // Every encoding a locale uses starts its characters below 0x80 as ASCII does.
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return {1, first};
  if (state_ == nullptr) {
    static const std::string codeset = userCodeset();
    iconv_t convert = iconv_open("UTF-32LE", codeset.c_str());
    if (convert == reinterpret_cast<iconv_t>(-1)) convert = iconv_open("UTF-32LE", "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1)) return {1, -1};
    state_ = convert;
  }
  const iconv_t convert = static_cast<iconv_t>(state_);
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    iconv(convert, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = length;
    uint32_t code = 0;
    char* out = reinterpret_cast<char*>(&code);
    std::size_t outLeft = sizeof code;
    if (iconv(convert, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) &&
        inLeft == 0 && outLeft == 0)
      return {length, static_cast<long>(code)};
  }
  return {1, -1};
}

// ---- the serial device ----

namespace {

speed_t baudConstant(uint32_t rate) {
  struct Rate {
    uint32_t rate;
    speed_t constant;
  };
  static const Rate kRates[] = {
      {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
      {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
  };
  for (const Rate& r : kRates) {
    if (r.rate == rate) return r.constant;
  }
  return B0;
}

tcflag_t dataBitsFlag(uint8_t bits) {
  switch (bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    case 8:
      return CS8;
    default:
      return 0;
  }
}

}  // namespace

// Frames are binary: 0x0A, 0x0D, 0x11 and 0x13 are ordinary data. A line without carrier must
// neither block nor hang up. tcsetattr succeeds when any one of the changes took.
std::string applyLineSettings(int fd, const LineSettings& s) {
  const speed_t speed = baudConstant(s.baudRate);
  const tcflag_t size = dataBitsFlag(s.dataBits);
  if (speed == B0) return "unsupported rate " + std::to_string(s.baudRate);
  if (size == 0) return "unsupported data bits " + std::to_string(s.dataBits);
  if (s.stopBits != 1 && s.stopBits != 2)
    return "unsupported stop bits " + std::to_string(s.stopBits);
  if (s.parity != 'N' && s.parity != 'E' && s.parity != 'O')
    return std::string("unsupported parity '") + s.parity + "'";
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return "not a terminal: " + reason();
  cfmakeraw(&tio);
  const tcflag_t frameBits = CSIZE | PARENB | PARODD | CSTOPB;
  tio.c_cflag &= ~(frameBits | CRTSCTS);
  tio.c_cflag |= size | CLOCAL | CREAD;
  if (s.parity != 'N') tio.c_cflag |= PARENB;
  if (s.parity == 'O') tio.c_cflag |= PARODD;
  if (s.stopBits == 2) tio.c_cflag |= CSTOPB;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
    return "setting the rate: " + reason();
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return "applying the settings: " + reason();
  termios applied{};
  if (tcgetattr(fd, &applied) != 0) return "reading the settings back: " + reason();
  if (cfgetospeed(&applied) != speed ||
      (applied.c_cflag & frameBits) != (tio.c_cflag & frameBits) ||
      (applied.c_lflag & (ICANON | ECHO)) != 0 || (applied.c_oflag & OPOST) != 0) {
    return "the device refused " + settingsText(s);
  }
  return "";
}

struct SerialDevice::Saved {
  termios settings{};
  bool exclusive = false;
  std::atomic<bool> restored{false};
};

// Two hosts on one line would interleave their frames, so the device is taken two ways: an
// advisory lock (flock) that every tool takes, root or not, and the tty's exclusive mode
// (TIOCEXCL), which refuses later opens by other programs that are not privileged. Both are
// given back at restore, with the settings the device had at open: a terminal used as the
// device (--device $(tty)) must not stay at 2400 bps raw.
SerialDevice::SerialDevice(const std::string& path, const LineSettings& settings) {
  // Non-blocking: a port without carrier would block the open, and a FIFO would too; the loop
  // writes without blocking anyway.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const std::string busy = "device busy: " + path + " is in use by another program";
  if (fd < 0) {
    error_ = errno == EBUSY ? busy : "cannot open " + path + ": " + reason();
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error_ = errno == EWOULDBLOCK ? busy : "cannot lock " + path + ": " + reason();
    ::close(fd);
    return;
  }
  saved_ = new Saved;
  if (tcgetattr(fd, &saved_->settings) != 0) {
    error_ = "cannot configure " + path + ": not a terminal: " + reason();
    ::close(fd);
    return;
  }
  if (ioctl(fd, TIOCEXCL) == 0) saved_->exclusive = true;
  handle_ = fd;
  const std::string problem = applyLineSettings(fd, settings);
  if (!problem.empty()) {
    restore();
    ::close(fd);
    handle_ = -1;
    error_ = "cannot configure " + path + ": " + problem;
    return;
  }
  // Whatever an earlier user left in the buffers is not ours to send.
  tcflush(fd, TCIOFLUSH);
}

SerialDevice::~SerialDevice() {
  restore();
  delete saved_;
}

std::size_t SerialDevice::outputQueued() const {
  int queued = 0;
  if (handle_ < 0 || ioctl(static_cast<int>(handle_), TIOCOUTQ, &queued) != 0) return 0;
  return queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

void SerialDevice::flushOutput() const {
  if (handle_ >= 0) tcflush(static_cast<int>(handle_), TCOFLUSH);
}

bool SerialDevice::writeLast(const uint8_t* bytes, std::size_t count,
                             std::chrono::milliseconds bound) {
  if (handle_ < 0 || saved_ == nullptr) return false;
  // The loop's descriptor now names /dev/null: a write it has pending, or starts before the
  // process ends, cannot follow the stop on the line.
  const int fd = dup(static_cast<int>(handle_));
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (null >= 0) {
    dup2(null, static_cast<int>(handle_));
    ::close(null);
  }
  tcflush(fd, TCOFLUSH);
  bool resumed = false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    if (n < 0 && errno == EAGAIN && !resumed) {
      resumed = true;
      tcflow(fd, TCOON);
      continue;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd out{fd, POLLOUT, 0};
    poll(&out, 1, static_cast<int>(left.count()));
  }
  if (!saved_->restored.exchange(true)) {
    tcsetattr(fd, TCSANOW, &saved_->settings);
    if (saved_->exclusive) ioctl(fd, TIOCNXCL);
  }
  ::close(fd);
  return done == count;
}

void SerialDevice::restore() {
  if (saved_ == nullptr || handle_ < 0 || saved_->restored.exchange(true)) return;
  const int fd = static_cast<int>(handle_);
  // A line that went away takes neither; there is nothing left to give back then.
  tcsetattr(fd, TCSANOW, &saved_->settings);
  if (saved_->exclusive) ioctl(fd, TIOCNXCL);
}

// ---- standard input ----

struct StandardInput::Impl {
  explicit Impl(asio::io_context& io) : io(io), descriptor(io) {
    boost::system::error_code error;
    // A pipe, a terminal or a socket waits on the loop; a file or /dev/null cannot (epoll refuses
    // them) and never blocks a read.
    descriptor.assign(STDIN_FILENO, error);
    pollable = !error;
  }
  ~Impl() {
    boost::system::error_code ignored;
    if (pollable) descriptor.release();
  }
  asio::io_context& io;
  asio::posix::stream_descriptor descriptor;
  bool pollable = false;
  unsigned generation = 0;  // a cancelled read's completion is told apart by it
  char buffer[4096];
};

StandardInput::StandardInput(asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}
StandardInput::~StandardInput() = default;

bool StandardInput::terminal() const { return isatty(STDIN_FILENO) == 1; }

void StandardInput::read(Got got) {
  Impl& impl = *impl_;
  const unsigned generation = impl.generation;
  auto readNow = [&impl, generation, got = std::move(got)] {
    if (generation != impl.generation) return;
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, impl.buffer, sizeof impl.buffer);
      if (n < 0 && errno == EINTR) continue;
      // EAGAIN: someone else took what woke us; wait again.
      if (n < 0 && errno == EAGAIN && impl.pollable) {
        impl.descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                   [&impl, generation, got](const boost::system::error_code&) {
                                     if (generation != impl.generation) return;
                                     const ssize_t m =
                                         ::read(STDIN_FILENO, impl.buffer, sizeof impl.buffer);
                                     got(impl.buffer, m > 0 ? static_cast<std::size_t>(m) : 0);
                                   });
        return;
      }
      got(impl.buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
      return;
    }
  };
  if (!impl.pollable) {
    asio::post(impl.io, std::move(readNow));
    return;
  }
  // Waited for, then read with a plain read(): the descriptor's own flags (shared with the
  // shell that started us) stay as they are.
  impl.descriptor.async_wait(
      asio::posix::descriptor_base::wait_read,
      [readNow = std::move(readNow)](const boost::system::error_code&) { readNow(); });
}

void StandardInput::cancel() {
  ++impl_->generation;
  boost::system::error_code ignored;
  if (impl_->pollable) impl_->descriptor.cancel(ignored);
}

// ---- the terminal ----

bool keyboardTerminal() { return isatty(STDIN_FILENO) == 1; }

bool writeOutput(bool error, const std::string& text) {
  const int fd = error ? STDERR_FILENO : STDOUT_FILENO;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t terminalColumns() {
  for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  }
  return 0;
}

namespace {
// For the destructor and for restoreNow(), which a forced exit may call from another thread.
termios savedTerminal{};
termios rawTerminal{};
std::atomic<bool> terminalRestorePending{false};
std::atomic<bool> terminalLives{false};
}  // namespace

RawTerminal::RawTerminal() {
  termios settings{};
  if (tcgetattr(STDIN_FILENO, &settings) != 0) {
    error_ = "standard input is not a terminal: " + reason();
    return;
  }
  savedTerminal = settings;
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  settings.c_lflag |= ISIG;
  // Enter, Ctrl-S and Ctrl-Q arrive as they are; output processing stays, so that a message
  // printed by anyone still starts its lines at the left margin.
  settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  const cc_t disabled = static_cast<cc_t>(fpathconf(STDIN_FILENO, _PC_VDISABLE));
  settings.c_cc[VSUSP] = disabled;
  settings.c_cc[VQUIT] = disabled;
#ifdef VDSUSP
  settings.c_cc[VDSUSP] = disabled;
#endif
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  rawTerminal = settings;
  terminalRestorePending.store(true);
  terminalLives.store(true);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) {
    error_ = "cannot put the terminal in raw mode: " + reason();
    restoreNow();
  }
}

RawTerminal::~RawTerminal() {
  terminalLives.store(false);
  restoreNow();
}

void RawTerminal::reapply() {
  if (!terminalLives.load() || terminalRestorePending.exchange(true)) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &rawTerminal);
}

void RawTerminal::restoreNow() {
  if (!terminalRestorePending.exchange(false)) return;
  // What was typed and not read is dropped, so that held keys do not spill into the shell.
  tcflush(STDIN_FILENO, TCIFLUSH);
  // Not TCSAFLUSH: that waits for the output to drain, which a stuck terminal never does.
  while (tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal) != 0 && errno == EINTR) {
  }
}

// ---- the module ----

Library::Library(const std::string& path) : path_(path) {
  // A name without a slash would make dlopen search the system's library path and load some
  // other file of that name; the user means the file here.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // Only a file: the loader would wait for ever on a FIFO put in the module's place.
  struct stat st;
  if (stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error_ = "cannot load module " + path + ": not a file";
    return;
  }
  // RTLD_LOCAL: the module's own symbols stay its own; it exports only the three names anyway.
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error_ = "cannot load module " + path + ": " + (why ? why : "unknown error");
  }
}

Library::~Library() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* Library::symbol(const char* name) {
  dlerror();
  void* found = dlsym(handle_, name);
  if (found == nullptr) {
    const char* why = dlerror();
    error_ = "module " + path_ + " has no " + name + (why ? std::string(": ") + why : "");
  }
  return found;
}

// ---- files and directories ----

std::string currentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
}

std::string fromDirectory(const std::string& path, const std::string& base) {
  return path.empty() || path.front() == '/' ? path : base + "/" + path;
}

std::string enterDirectory(const std::string& path) {
  const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fchdir(dir) != 0) {
    const std::string why = strerror(errno);
    if (dir >= 0) ::close(dir);
    return why;
  }
  ::close(dir);
  return "";
}

void raiseOpenFileLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

bool readSmallFile(const std::string& path, std::size_t maxBytes, std::string& text,
                   std::string& error) {
  // Without O_NONBLOCK a FIFO would hold the caller until someone writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open: ") + strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "not a regular file";
    return false;
  }
  if (static_cast<uintmax_t>(st.st_size) > maxBytes) {
    ::close(fd);
    error = "larger than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  text.assign(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, &text[done], text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(done);
  return true;
}

}  // namespace os
}  // namespace ptztools
