/*
 * Reports the gateway's start, reloads, stop and line changes to the log and the service manager.
 * started() records in said_ what was last said of each device; later passes compare that with the
 * live state and log only the differences. A line change reaches such a pass through the event
 * loop, a finished reload calls it directly. The camera service must outlive this object, whose
 * destructor unsubscribes from it.
 */
#include "ptzgate/service_life.h"

#include <boost/asio/post.hpp>

#include "core/core.h"
#include "ptzgate/log.h"

namespace ptzgate {
namespace {

std::string lineName(std::size_t index, const std::string& device) {
  return "line " + std::to_string(index + 1) + " (" + device + ")";
}

}  // namespace

ServiceLife::ServiceLife(asio::io_context& io, CameraService& cameras)
    : io_(io), cameras_(cameras) {
  if (!notifier_.problem().empty()) logWarning(notifier_.problem());
  cameras_.subscribe(this);
}

ServiceLife::~ServiceLife() { cameras_.unsubscribe(this); }

std::string ServiceLife::status() const {
  std::size_t up = 0;
  for (std::size_t i = 0; i < cameras_.lineCount(); ++i) up += cameras_.line(i).up ? 1 : 0;
  const std::size_t count = cameras_.cameras().size();
  return std::to_string(count) + (count == 1 ? " camera, " : " cameras, ") + std::to_string(up) +
         " of " + std::to_string(cameras_.lineCount()) + " lines up";
}

void ServiceLife::started(const std::string& url) {
  said_.clear();
  // A line already down here is recorded as down, so it is not logged as lost later, only as back
  // once it opens.
  for (std::size_t i = 0; i < cameras_.lineCount(); ++i)
    said_.push_back(Said{cameras_.line(i).device, cameras_.line(i).up});
  std::string devices;
  for (const Said& line : said_) devices += (devices.empty() ? " (" : ", ") + line.device;
  logInfo(std::string("version ") + ptztools::versionNumber() + ", listening on " + url + " with " +
          status() + (devices.empty() ? "" : devices + ")"));
  notifier_.ready(status());
  notifier_.startWatchdog(io_);
}

void ServiceLife::reloading() { notifier_.reloading("rereading the configuration"); }

void ServiceLife::reloaded(const ReloadPlan& plan) {
  logInfo("configuration reread: " + plan.summary());
  sayLineChanges();
  notifier_.ready(status());
}

void ServiceLife::reloadRefused(const std::string& why) {
  logError("configuration not reread, the one in force stays: " + why);
  // READY=1 has to follow RELOADING=1 after a refusal too, or systemd would go on treating the
  // service as reloading.
  notifier_.ready(status());
}

void ServiceLife::stopping(int signal) {
  logInfo("stopping (signal " + std::to_string(signal) + "): every camera gets its stop");
  notifier_.stopping("stopping");
}

void ServiceLife::stopped() { logInfo("stopped"); }

// Told inside the service's own work: the line's state is read once that work is done.
void ServiceLife::lineChanged(std::size_t) {
  // Changes told before the posted pass runs share it; a line that drops and returns in between
  // logs nothing.
  if (sayPending_) return;
  sayPending_ = true;
  asio::post(io_, [this] {
    sayPending_ = false;
    sayLineChanges();
  });
}

void ServiceLife::sayLineChanges() {
  bool changed = false;
  for (std::size_t i = 0; i < cameras_.lineCount(); ++i) {
    const LineState& line = cameras_.line(i);
    Said* said = nullptr;
    for (Said& s : said_) said = s.device == line.device ? &s : said;
    if (said == nullptr) {  // added by a reload
      // Taken as up, so an added line that opened says nothing and one that did not is logged as
      // lost.
      said_.push_back(Said{line.device, true});
      said = &said_.back();
    }
    if (said->up == line.up) continue;
    said->up = line.up;
    changed = true;
    if (line.up) {
      logInfo(lineName(i, line.device) + " is back");
    } else {
      logError(lineName(i, line.device) + " lost: " + line.error);
    }
  }
  if (changed) notifier_.status(status());
}

}  // namespace ptzgate
