// Windows has no service manager of this kind: no notifications, no journal.
#include "ptzgate/systemd.h"

namespace ptzgate {

SystemdNotifier::SystemdNotifier() = default;
SystemdNotifier::~SystemdNotifier() = default;
void SystemdNotifier::send(std::string_view) {}
void SystemdNotifier::ready(std::string_view) {}
void SystemdNotifier::status(std::string_view) {}
void SystemdNotifier::reloading(std::string_view) {}
void SystemdNotifier::stopping(std::string_view) {}
void SystemdNotifier::startWatchdog(boost::asio::io_context&) {}
void SystemdNotifier::wait(std::chrono::microseconds) {}

bool stderrIsJournal() { return false; }

}  // namespace ptzgate
