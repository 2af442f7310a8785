// The gateway's connection to its MQTT broker: libmosquitto driven by the gateway's Asio loop.
// The library's socket is watched by the loop and its keepalive runs on the loop's timer, so
// that nothing here ever blocks the loop (and with it the lines' writers): a broker that is
// absent, refuses the login, or stops reading costs a retry later, never a wait now. Each
// connection attempt is a fresh library object, so that an attempt that hangs is simply
// dropped; attempts are spaced by a backoff that doubles up to kLongestRetry.
//
// The broker holds the gateway's last will: `will` (retained) goes out on its own when the
// gateway vanishes without saying goodbye. Sessions are clean: commands published while the
// gateway was away are not replayed at it later, when nobody expects the camera to move.
#ifndef TOOLS_PTZGATE_MQTT_CLIENT_H
#define TOOLS_PTZGATE_MQTT_CLIENT_H

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "ptzgate/log.h"
#include "ptzgate/mqtt/mqtt_config.h"

struct mosquitto;
struct mosquitto_message;

namespace ptzgate {

struct MqttMessage {
  std::string topic;
  std::string payload;
  int mid = 0;  // the broker's packet id (0 for QoS 0)
  int qos = 0;
  bool retain = false;
};

class MqttClient {
 public:
  struct Retained {
    std::string topic;
    std::string payload;
  };
  struct Events {
    // The broker took the login: subscribe and publish what the broker should know.
    std::function<void()> connected;
    std::function<void(const MqttMessage&)> message;
    // A connection that was logged in is gone (the next one is being tried).
    std::function<void()> lost;
  };

  // How long a connection may take from its first byte to the broker's answer.
  static constexpr std::chrono::seconds kConnectBound{10};
  static constexpr std::chrono::seconds kLongestRetry{30};
  // The broker declares the gateway gone (and sends its will) after 1.5 of this in silence.
  static constexpr int kKeepaliveSeconds = 15;
  // Unacknowledged QoS 1 messages beyond which the broker counts as holding off.
  static constexpr int kMostInFlight = 64;

  MqttClient(asio::io_context& io, const MqttConfig& config, Retained will, Events events);
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Checks what can be checked before the first attempt (the CA file), then starts connecting.
  // False, with `error`, for a setting that no retry can mend.
  bool start(std::string& error);

  bool connected() const { return connected_; }
  // True while the broker takes what the gateway sends: false before the login, and while the
  // socket or the broker's acknowledgements are backed up (the caller keeps the latest of
  // what it would have sent and sends it once `drained` runs).
  bool ready() const;
  void onDrained(std::function<void()> drained) { drained_ = std::move(drained); }

  // False when it cannot go now (not connected, or the library refused it).
  bool publish(const std::string& topic, const std::string& payload, int qos, bool retain);
  bool subscribe(const std::string& pattern, int qos);
  bool unsubscribe(const std::string& pattern);

  // The orderly end: `last` published (retained, QoS 1) and acknowledged, or given up after
  // kGoodbyeBound, then the disconnect that tells the broker not to send the will. `done` runs
  // on the loop once the connection is closed (at once when there is none).
  void stop(Retained last, std::function<void()> done);
  static constexpr std::chrono::milliseconds kGoodbyeBound{1500};

  // The wait before attempt `failures` + 1: 1 s, 2 s, 4 s ... up to kLongestRetry.
  static std::chrono::seconds retryDelay(unsigned failures);

  // "127.0.0.1:1883", for messages.
  std::string where() const;

 private:
  void attempt();
  void resolved(const boost::system::error_code& ec,
                const asio::ip::tcp::resolver::results_type& results);
  // Ends the attempt or the connection and plans the next; `why` is logged once for as long as
  // it stays the reason, with `detail` (what the library adds, when it does).
  void failed(const std::string& why, const std::string& detail = "");
  void connectTo();
  void closeConnection();
  void tick();
  void call(const std::function<int()>& action);
  // The front end's events run once the library's call has returned, never inside its
  // callbacks: what the front end does with them (publish, subscribe) would otherwise take the
  // library's locks in another order than the library itself does.
  void deliver(std::function<void()> event);
  void runDeferred();
  void watch();
  void readable();
  void writable();
  void flush();
  void drainedMaybe();
  void retryLater();
  void finishStop();
  void log(Priority priority, const std::string& line);

  static void onConnect(struct mosquitto*, void* self, int rc);
  static void onDisconnect(struct mosquitto*, void* self, int rc);
  static void onPublish(struct mosquitto*, void* self, int mid);
  static void onMessage(struct mosquitto*, void* self, const struct mosquitto_message* message);
  static void onLog(struct mosquitto*, void* self, int level, const char* text);

  asio::io_context& io_;
  const MqttConfig config_;
  const Retained will_;
  Events events_;
  std::function<void()> drained_;
  asio::ip::tcp::resolver resolver_;
  asio::posix::stream_descriptor socket_;
  ptztools::Timer keepalive_;
  ptztools::Timer retry_;
  ptztools::Timer bound_;  // the connection's or the goodbye's
  struct mosquitto* mosq_ = nullptr;
  bool reading_ = false;
  bool writing_ = false;
  bool connected_ = false;
  bool stopping_ = false;
  bool inLibrary_ = false;  // inside a call that may run the library's callbacks
  mutable bool wasHeldOff_ = false;
  int inFlight_ = 0;
  int lastMid_ = 0;
  int goodbyeMid_ = -1;
  unsigned failures_ = 0;
  std::vector<std::string> addresses_;  // of the broker's name, from the last lookup
  std::size_t nextAddress_ = 0;
  bool answered_ = false;  // the broker answered this attempt's login
  ptztools::Clock::time_point connectedAt_{};
  uint64_t generation_ = 0;  // of the connection, so that a late wake-up of an old one is ignored
  std::string lastProblem_;
  std::string libraryError_;  // the library's last error line of this attempt
  std::function<void()> stopped_;
  std::vector<std::function<void()>> deferred_;  // events of callbacks in the call under way
  // What a handler posted to the loop checks first: the client may be gone by then.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace ptzgate

#endif
