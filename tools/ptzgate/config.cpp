#include "ptzgate/config.h"

#include <boost/asio/ip/address.hpp>
#include <boost/json.hpp>
#include <set>

#include "core/commands.h"
#include "core/os.h"
#include "ptzgate/picture_urls.h"
#include "ptzgate/preset_names.h"
#include "ptzgate/text.h"

namespace ptzgate {
namespace {

namespace json = boost::json;

struct Fault {
  std::string field;
  std::string what;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Shows a value from the file in a message without letting it steer a terminal.
std::string shown(const std::string& text) {
  std::string out = ptztools::quoted(text.substr(0, 64));
  if (text.size() > 64) out.insert(out.size() - 1, "...");
  return out;
}

class Reader {
 public:
  // The members an object may have; any other is a typing error that would otherwise be ignored.
  static void onlyMembers(const json::object& object, const std::string& where,
                          std::initializer_list<const char*> allowed) {
    for (const auto& member : object) {
      bool known = false;
      for (const char* name : allowed) known = known || member.key() == name;
      if (!known) throw Fault{where + std::string(member.key()), "unknown field"};
    }
  }

  static const json::object& object(const json::value& v, const std::string& field) {
    if (!v.is_object()) throw Fault{field, "must be an object"};
    return v.get_object();
  }

  static const json::array& array(const json::value& v, const std::string& field) {
    if (!v.is_array()) throw Fault{field, "must be an array"};
    return v.get_array();
  }

  static std::string string(const json::value& v, const std::string& field, bool mayBeEmpty) {
    if (!v.is_string()) throw Fault{field, "must be a string"};
    std::string s(v.get_string());
    if (!mayBeEmpty && s.empty()) throw Fault{field, "must not be empty"};
    if (holdsControl(s)) throw Fault{field, "holds a control character"};
    return s;
  }

  static uint64_t number(const json::value& v, const std::string& field, uint64_t min,
                         uint64_t max) {
    uint64_t n = 0;
    if (v.is_uint64()) {
      n = v.get_uint64();
    } else if (v.is_int64() && v.get_int64() >= 0) {
      n = static_cast<uint64_t>(v.get_int64());
    } else {
      throw Fault{field, "must be a whole number from " + std::to_string(min) + " to " +
                             std::to_string(max)};
    }
    if (n < min || n > max)
      throw Fault{field, std::to_string(n) + " is out of range (" + std::to_string(min) + " to " +
                             std::to_string(max) + ")"};
    return n;
  }
};

void readListen(const std::string& text, Config& config) {
  const std::string field = "listen";
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      throw Fault{field, shown(text) + " is not [IPv6]:PORT"};
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) throw Fault{field, shown(text) + " is not HOST:PORT"};
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  if (ec) throw Fault{field, shown(host) + " is not an IP address"};
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535)
    throw Fault{field, shown(port) + " is not a port (0 to 65535)"};
  config.host = host;
  config.port = static_cast<uint16_t>(std::stoul(port));
}

TokenHash readTokenHash(const std::string& text, const std::string& field) {
  static const std::string prefix = "sha256:";
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() != prefix.size() + 64)
    throw Fault{field, "must be \"sha256:\" and 64 hex digits (the SHA-256 of the token)"};
  TokenHash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) {
    const int hi = hexDigit(text[prefix.size() + 2 * i]);
    const int lo = hexDigit(text[prefix.size() + 2 * i + 1]);
    if (hi < 0 || lo < 0)
      throw Fault{field, "must be \"sha256:\" and 64 hex digits (the SHA-256 of the token)"};
    hash[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return hash;
}

Role readRole(const std::string& text, const std::string& field) {
  if (text == "viewer") return Role::Viewer;
  if (text == "operator") return Role::Operator;
  if (text == "admin") return Role::Admin;
  throw Fault{field, shown(text) + " is not \"viewer\", \"operator\" or \"admin\""};
}

uint8_t presetNumber(const json::value& v, const std::string& field) {
  return static_cast<uint8_t>(Reader::number(v, field, 0, 255));
}

void readPresets(const json::object& c, const std::string& at, CameraConfig& camera) {
  if (const json::value* v = c.if_contains("reserved_presets")) {
    const json::array& reserved = Reader::array(*v, at + ".reserved_presets");
    for (std::size_t i = 0; i < reserved.size(); ++i)
      camera.reservedPresets.insert(
          presetNumber(reserved[i], at + ".reserved_presets[" + std::to_string(i) + "]"));
  }
  const json::value* v = c.if_contains("presets");
  if (v == nullptr) return;
  PresetNames seeds;
  for (const auto& [key, name] : Reader::object(*v, at + ".presets")) {
    const std::string field = at + ".presets." + std::string(key);
    const std::string number(key);
    if (number.empty() || number.size() > 3 ||
        number.find_first_not_of("0123456789") != std::string::npos || std::stoi(number) > 255)
      throw Fault{field, "is not a preset number (0 to 255)"};
    const uint8_t preset = static_cast<uint8_t>(std::stoi(number));
    if (camera.reservedPresets.count(preset)) throw Fault{field, "is a reserved preset"};
    const PresetNames::Checked checked =
        seeds.check(camera.id, preset, Reader::string(name, field, false));
    if (!checked.error.empty()) throw Fault{field, checked.error};
    if (checked.name.empty()) throw Fault{field, "must not be empty"};
    seeds.seed(camera.id, preset, checked.name);
    camera.presets[preset] = checked.name;
  }
}

// "snapshot" and "video", checked as the gateway will use them.
void readPicture(const json::object& c, const std::string& at, CameraConfig& camera) {
  if (const json::value* v = c.if_contains("snapshot")) {
    camera.snapshot = Reader::string(*v, at + ".snapshot", false);
    const SnapshotParse parsed = parseSnapshotUrl(camera.snapshot);
    if (!parsed.source) throw Fault{at + ".snapshot", parsed.error};
  }
  if (const json::value* v = c.if_contains("video")) {
    camera.video = Reader::string(*v, at + ".video", false);
    const VideoParse parsed = parseVideoUrl(camera.video);
    if (!parsed.origin) throw Fault{at + ".video", parsed.error};
  }
}

Config readTop(const json::value& root) {
  Config config;
  const json::object& top = Reader::object(root, "(top level)");
  Reader::onlyMembers(
      top, "", {"listen", "hold_ms", "max_move_ms", "goto_settle_ms", "users", "lines", "tls"});
  if (const json::value* v = top.if_contains("listen"))
    readListen(Reader::string(*v, "listen", false), config);
  if (const json::value* v = top.if_contains("hold_ms"))
    config.holdMs = static_cast<int>(Reader::number(*v, "hold_ms", 50, 60000));
  if (const json::value* v = top.if_contains("max_move_ms"))
    config.maxMoveMs = static_cast<int>(Reader::number(*v, "max_move_ms", 50, 600000));
  if (const json::value* v = top.if_contains("goto_settle_ms"))
    config.gotoSettleMs = static_cast<int>(Reader::number(*v, "goto_settle_ms", 0, 60000));
  if (const json::value* v = top.if_contains("users")) {
    const json::array& users = Reader::array(*v, "users");
    std::set<std::string> names;
    for (std::size_t i = 0; i < users.size(); ++i) {
      const std::string at = "users[" + std::to_string(i) + "]";
      const json::object& u = Reader::object(users[i], at);
      Reader::onlyMembers(u, at + ".", {"name", "token", "role"});
      UserConfig user;
      if (!u.contains("name")) throw Fault{at + ".name", "is missing"};
      if (!u.contains("token")) throw Fault{at + ".token", "is missing"};
      user.name = Reader::string(u.at("name"), at + ".name", false);
      if (user.name.size() > 64) throw Fault{at + ".name", "is longer than 64 characters"};
      if (!names.insert(user.name).second)
        throw Fault{at + ".name", shown(user.name) + " is given twice"};
      user.tokenHash =
          readTokenHash(Reader::string(u.at("token"), at + ".token", false), at + ".token");
      if (const json::value* role = u.if_contains("role"))
        user.role = readRole(Reader::string(*role, at + ".role", false), at + ".role");
      config.users.push_back(user);
    }
  }
  if (!top.contains("lines")) throw Fault{"lines", "is missing"};
  const json::array& lines = Reader::array(top.at("lines"), "lines");
  if (lines.empty()) throw Fault{"lines", "must name at least one line"};
  std::set<uint64_t> ids;
  std::set<std::string> devices;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string at = "lines[" + std::to_string(i) + "]";
    const json::object& l = Reader::object(lines[i], at);
    Reader::onlyMembers(l, at + ".", {"device", "cameras"});
    LineConfig line;
    if (!l.contains("device")) throw Fault{at + ".device", "is missing"};
    line.device = Reader::string(l.at("device"), at + ".device", false);
    if (!devices.insert(line.device).second)
      throw Fault{at + ".device", shown(line.device) + " is given twice"};
    if (!l.contains("cameras")) throw Fault{at + ".cameras", "is missing"};
    const json::array& cameras = Reader::array(l.at("cameras"), at + ".cameras");
    if (cameras.empty()) throw Fault{at + ".cameras", "must name at least one camera"};
    std::set<uint32_t> addresses;
    for (std::size_t j = 0; j < cameras.size(); ++j) {
      const std::string cat = at + ".cameras[" + std::to_string(j) + "]";
      const json::object& c = Reader::object(cameras[j], cat);
      Reader::onlyMembers(
          c, cat + ".",
          {"id", "address", "name", "presets", "reserved_presets", "snapshot", "video"});
      CameraConfig camera;
      if (!c.contains("id")) throw Fault{cat + ".id", "is missing"};
      if (!c.contains("address")) throw Fault{cat + ".address", "is missing"};
      // Ids travel as JSON numbers to browsers, which keep 53 bits exactly.
      camera.id = Reader::number(c.at("id"), cat + ".id", 0, (uint64_t(1) << 53) - 1);
      camera.address =
          static_cast<uint32_t>(Reader::number(c.at("address"), cat + ".address", 0, 255));
      if (!ids.insert(camera.id).second)
        throw Fault{cat + ".id", std::to_string(camera.id) + " is given twice"};
      if (!addresses.insert(camera.address).second)
        throw Fault{cat + ".address",
                    std::to_string(camera.address) + " is given twice on this line"};
      camera.name = c.contains("name") ? Reader::string(c.at("name"), cat + ".name", false)
                                       : "camera " + std::to_string(camera.id);
      if (camera.name.size() > 64) throw Fault{cat + ".name", "is longer than 64 characters"};
      readPresets(c, cat, camera);
      readPicture(c, cat, camera);
      line.cameras.push_back(camera);
    }
    config.lines.push_back(line);
  }
  if (const json::value* v = top.if_contains("tls")) {
    const json::object& t = Reader::object(*v, "tls");
    Reader::onlyMembers(t, "tls.", {"cert", "key"});
    if (!t.contains("cert")) throw Fault{"tls.cert", "is missing"};
    if (!t.contains("key")) throw Fault{"tls.key", "is missing"};
    config.tls = TlsConfig{Reader::string(t.at("cert"), "tls.cert", false),
                           Reader::string(t.at("key"), "tls.key", false)};
  }
  return config;
}

}  // namespace

ConfigResult parseConfig(const std::string& text, const std::string& file) {
  ConfigResult result;
  boost::system::error_code ec;
  json::value root = json::parse(text, ec);
  if (ec) {
    result.error = file + ": not JSON: " + ec.message();
    return result;
  }
  try {
    result.config = readTop(root);
  } catch (const Fault& fault) {
    result.error = file + ": " + (fault.field.empty() ? "" : fault.field + ": ") + fault.what;
  }
  return result;
}

ConfigResult readConfig(const std::string& path) {
  ConfigResult result;
  std::string text;
  if (!ptztools::os::readSmallFile(path, 1 << 20, text, result.error)) {
    result.error = path + ": " + result.error;
    return result;
  }
  return parseConfig(text, path);
}

std::string listenProblem(const Config& config) {
  if (!config.users.empty()) return "";
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(config.host, ec);
  if (!ec && address.is_loopback()) return "";
  return "listen: " + config.host +
         " is not a loopback address and no users are configured: anyone who can reach it could "
         "move the cameras (add \"users\" with tokens, or listen on 127.0.0.1)";
}

}  // namespace ptzgate
