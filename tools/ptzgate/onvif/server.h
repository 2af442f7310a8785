// Every camera's ONVIF device on a port of its own (Boost.Beast, plain HTTP/1.1): one listener
// per camera that has "onvif": {"port": N}, all on the configured address, and discovery beside
// them. Each request is checked (size, the caller, the credentials) before its operation runs;
// a refused one sends nothing to a camera and is one log line.
#ifndef TOOLS_PTZGATE_ONVIF_SERVER_H
#define TOOLS_PTZGATE_ONVIF_SERVER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ptzgate/camera_service.h"
#include "ptzgate/config.h"
#include "ptzgate/onvif/credentials.h"
#include "ptzgate/onvif/discovery.h"
#include "ptzgate/onvif/services.h"

namespace ptzgate::onvif {

struct Limits {
  std::size_t headerBytes = 8 * 1024;
  // The largest ONVIF request of these services is well under a kilobyte; a longer body is
  // answered 413 as soon as its length is known.
  std::size_t bodyBytes = 64 * 1024;
  // A request (from its first byte, or from the last reply on a kept-alive connection) and its
  // reply must each go through in this.
  std::chrono::seconds requestTime{15};
  // Connections at once, across every camera's port.
  std::size_t maxConnections = 512;
};

class OnvifConnection;

// The warning line for a configuration file that holds ONVIF passwords (kept in the clear: the
// digests need them) and that users other than its owner may read; empty when there is none.
std::string passwordsShown(const std::string& configPath, const Config& config);

class OnvifServer {
 public:
  OnvifServer(boost::asio::io_context& io, CameraService& cameras, const Config& config,
              Limits limits = {});
  ~OnvifServer();
  OnvifServer(const OnvifServer&) = delete;
  OnvifServer& operator=(const OnvifServer&) = delete;

  // True when some camera is an ONVIF device.
  bool serves() const { return !devices_.empty(); }
  // Binds every camera's port and starts discovery; false with `error` ("onvif: camera 1:
  // 192.0.2.5:8001: Address already in use") when one cannot be had.
  bool start(std::string& error);
  // Stops accepting, says Bye, closes every connection; `done` runs when all are gone.
  void close(std::function<void()> done);

  // A reread configuration's users and roles; the rest of "onvif" stays as it was started.
  void setUsers(const std::vector<OnvifUserConfig>& users);

  // "http://192.0.2.5:8001/onvif/device_service" of a camera that is an ONVIF device.
  std::optional<std::string> addressOf(uint64_t camera) const;

  // Used by the connections.
  struct DeviceEntry;
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  Response answer(DeviceEntry& device, const Request& request,
                  const boost::asio::ip::tcp::endpoint& peer,
                  const boost::asio::ip::tcp::endpoint& local);
  Credentials& credentials() { return credentials_; }
  const Limits& limits() const { return limits_; }
  bool loopbackOnly() const { return !credentials_.required(); }
  bool opened(OnvifConnection* c);
  void closed(OnvifConnection* c);

 private:
  void accept(DeviceEntry& device);
  Operator operatorFor(DeviceEntry& device, const std::string& user, Role role);
  void refusedLine(const DeviceEntry& device, const std::string& user,
                   const boost::asio::ip::tcp::endpoint& peer, const std::string& why) const;
  void maybeClosed();

  boost::asio::io_context& io_;
  CameraService& cameras_;
  OnvifConfig settings_;
  Limits limits_;
  Credentials credentials_;
  std::vector<std::unique_ptr<DeviceEntry>> devices_;
  std::unique_ptr<Discovery> discovery_;
  std::set<OnvifConnection*> connections_;
  bool closing_ = false;
  bool discoveryDone_ = true;
  std::function<void()> onClosed_;
};

struct OnvifServer::DeviceEntry {
  Device device;
  uint16_t port;
  boost::asio::ip::tcp::acceptor acceptor;
  // One operator per ONVIF user of this device: the lock counts an NVR as one operator however
  // many connections it opens.
  std::map<std::string, uint64_t> operators;
  DeviceEntry(boost::asio::io_context& io, Device d, uint16_t p)
      : device(std::move(d)), port(p), acceptor(io) {}
};

}  // namespace ptzgate::onvif

#endif
