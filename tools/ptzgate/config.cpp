#include "ptzgate/config.h"

#include <boost/asio/ip/address.hpp>
#include <boost/json.hpp>
#include <cstring>
#include <set>
#include <string_view>

#include "core/commands.h"
#include "core/os.h"
#include "ptzgate/preset_names.h"
#include "ptzgate/text.h"

namespace ptzgate {
namespace {

namespace json = boost::json;

// One step from a value to one inside it: an object's member or an array's element. A path of
// them names a field in a message ("lines[0].cameras[1].id") and finds it in the text.
struct Step {
  std::string key;  // a member's name, or empty for an element
  std::size_t index = 0;
};
using Path = std::vector<Step>;

Path operator/(Path path, std::string_view key) {
  path.push_back(Step{std::string(key), 0});
  return path;
}

Path operator/(Path path, std::size_t index) {
  path.push_back(Step{"", index});
  return path;
}

std::string fieldName(const Path& path) {
  if (path.empty()) return "(top level)";
  std::string name;
  for (const Step& step : path) {
    if (step.key.empty()) {
      name += "[" + std::to_string(step.index) + "]";
    } else {
      if (!name.empty()) name += '.';
      name += step.key;
    }
  }
  return name;
}

// Where a fault sits in the text. The parser keeps no positions, so the reader finds the field
// again in the text that the parser has already accepted as strict JSON (no comments, no
// trailing commas), which a short scan can walk without checking anything.
class Locator {
 public:
  explicit Locator(std::string_view text) : text_(text) {}

  // The offset of the member's name when the path ends at a member, of the element when it
  // ends at one; as far as the path leads when a step names nothing (a missing field: the
  // object that lacks it).
  std::size_t find(const Path& path) const {
    std::size_t at = space(0);
    for (const Step& step : path) {
      if (at >= text_.size()) break;
      if (!step.key.empty() && text_[at] == '{') {
        std::size_t keyAt = 0;
        std::size_t valueAt = 0;
        if (!member(at, step.key, keyAt, valueAt)) break;
        at = &step == &path.back() ? keyAt : valueAt;
      } else if (step.key.empty() && text_[at] == '[') {
        std::size_t elementAt = 0;
        if (!element(at, step.index, elementAt)) break;
        at = elementAt;
      } else {
        break;
      }
    }
    return at;
  }

 private:
  std::size_t space(std::size_t at) const {
    while (at < text_.size() && std::strchr(" \t\r\n", text_[at]) != nullptr && text_[at] != 0)
      ++at;
    return at;
  }

  // From a string's opening quote to just past its closing one.
  std::size_t pastString(std::size_t at) const {
    for (++at; at < text_.size() && text_[at] != '"'; ++at) {
      if (text_[at] == '\\') ++at;
    }
    return at + 1;
  }

  std::size_t pastValue(std::size_t at) const {
    if (at >= text_.size()) return at;
    if (text_[at] == '"') return pastString(at);
    if (text_[at] == '{' || text_[at] == '[') {
      int depth = 0;
      while (at < text_.size()) {
        const char c = text_[at];
        if (c == '"') {
          at = pastString(at);
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return at + 1;
        ++at;
      }
      return at;
    }
    while (at < text_.size() && std::strchr(",}] \t\r\n", text_[at]) == nullptr) ++at;
    return at;
  }

  // The member's name as the parser read it (escapes undone), from its quoted form.
  static std::string name(std::string_view quoted) {
    if (quoted.find('\\') == std::string_view::npos)
      return std::string(quoted.substr(1, quoted.size() - 2));
    boost::system::error_code ec;
    const json::value v = json::parse(quoted, ec);
    return !ec && v.is_string() ? std::string(v.get_string()) : std::string();
  }

  // The parser keeps the last of two members of one name, so the last is the one found.
  bool member(std::size_t at, const std::string& key, std::size_t& keyAt,
              std::size_t& valueAt) const {
    bool found = false;
    at = space(at + 1);
    while (at < text_.size() && text_[at] == '"') {
      const std::size_t nameAt = at;
      const std::size_t nameEnd = pastString(at);
      const std::size_t value = space(space(nameEnd) + 1);  // past the colon
      if (name(text_.substr(nameAt, nameEnd - nameAt)) == key) {
        keyAt = nameAt;
        valueAt = value;
        found = true;
      }
      at = space(pastValue(value));
      if (at < text_.size() && text_[at] == ',') at = space(at + 1);
    }
    return found;
  }

  bool element(std::size_t at, std::size_t index, std::size_t& elementAt) const {
    at = space(at + 1);
    for (std::size_t i = 0; at < text_.size() && text_[at] != ']'; ++i) {
      if (i == index) {
        elementAt = at;
        return true;
      }
      at = space(pastValue(at));
      if (at < text_.size() && text_[at] == ',') at = space(at + 1);
    }
    return false;
  }

  std::string_view text_;
};

// "FILE:LINE:COLUMN", as compilers and editors take it: lines and columns from 1, a column
// counting characters (UTF-8 sequences), not bytes.
std::string position(const std::string& file, std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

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

// Without users only a loopback address may be listened on: the reason it may not, or "".
std::string listenProblem(const Config& config) {
  if (!config.users.empty()) return "";
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(config.host, ec);
  if (!ec && address.is_loopback()) return "";
  return config.host +
         " is not a loopback address and no users are configured: anyone who can reach it could "
         "move the cameras (add \"users\" with tokens, or listen on 127.0.0.1)";
}

// Reads the parsed document into a Config. The first fault found is kept with the path of its
// field, and every read after it gives up, so that a caller only checks the result it needs.
class Reader {
 public:
  struct Fault {
    Path path;
    std::string what;
  };
  std::optional<Fault> fault;

  bool fail(const Path& path, std::string what) {
    if (!fault) fault = Fault{path, std::move(what)};
    return false;
  }

  const json::object* object(const json::value& v, const Path& path) {
    if (v.is_object()) return &v.get_object();
    fail(path, "must be an object");
    return nullptr;
  }

  const json::array* array(const json::value& v, const Path& path) {
    if (v.is_array()) return &v.get_array();
    fail(path, "must be an array");
    return nullptr;
  }

  // The members an object may have; any other is a typing error that would otherwise be ignored.
  bool onlyMembers(const json::object& object, const Path& path,
                   std::initializer_list<const char*> allowed) {
    for (const auto& member : object) {
      bool known = false;
      for (const char* name : allowed) known = known || member.key() == name;
      if (!known) return fail(path / member.key(), "unknown field");
    }
    return true;
  }

  const json::value* required(const json::object& object, const Path& path, const char* key) {
    if (const json::value* v = object.if_contains(key)) return v;
    fail(path / key, "is missing");
    return nullptr;
  }

  bool string(const json::value& v, const Path& path, std::string& into) {
    if (!v.is_string()) return fail(path, "must be a string");
    into = std::string(v.get_string());
    if (into.empty()) return fail(path, "must not be empty");
    if (holdsControl(into)) return fail(path, "holds a control character");
    return true;
  }

  bool number(const json::value& v, const Path& path, uint64_t min, uint64_t max, uint64_t& into) {
    if (v.is_uint64()) {
      into = v.get_uint64();
    } else if (v.is_int64() && v.get_int64() >= 0) {
      into = static_cast<uint64_t>(v.get_int64());
    } else {
      return fail(path, "must be a whole number from " + std::to_string(min) + " to " +
                            std::to_string(max));
    }
    if (into < min || into > max)
      return fail(path, std::to_string(into) + " is out of range (" + std::to_string(min) + " to " +
                            std::to_string(max) + ")");
    return true;
  }

  bool listen(const json::value& v, const Path& path, Config& config) {
    std::string text;
    if (!string(v, path, text)) return false;
    std::string host;
    std::string port;
    if (text.front() == '[') {
      const auto close = text.find(']');
      if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
        return fail(path, shown(text) + " is not [IPv6]:PORT");
      host = text.substr(1, close - 1);
      port = text.substr(close + 2);
    } else {
      const auto colon = text.rfind(':');
      if (colon == std::string::npos) return fail(path, shown(text) + " is not HOST:PORT");
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
    }
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    if (ec) return fail(path, shown(host) + " is not an IP address");
    unsigned long number = 0;
    for (char c : port) number = c >= '0' && c <= '9' ? number * 10 + (c - '0') : 65536;
    if (port.empty() || port.size() > 5 || number > 65535)
      return fail(path, shown(port) + " is not a port (0 to 65535)");
    config.host = host;
    config.port = static_cast<uint16_t>(number);
    return true;
  }

  bool tokenHash(const json::value& v, const Path& path, TokenHash& hash) {
    static const std::string prefix = "sha256:";
    const char* form = "must be \"sha256:\" and 64 hex digits (the SHA-256 of the token)";
    std::string text;
    if (!string(v, path, text)) return false;
    if (text.compare(0, prefix.size(), prefix) != 0 || text.size() != prefix.size() + 64)
      return fail(path, form);
    for (std::size_t i = 0; i < hash.size(); ++i) {
      const int hi = hexDigit(text[prefix.size() + 2 * i]);
      const int lo = hexDigit(text[prefix.size() + 2 * i + 1]);
      if (hi < 0 || lo < 0) return fail(path, form);
      hash[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
  }

  bool name(const json::value& v, const Path& path, std::string& into) {
    if (!string(v, path, into)) return false;
    if (into.size() > 64) return fail(path, "is longer than 64 characters");
    return true;
  }

  bool role(const json::value& v, const Path& path, Role& into) {
    std::string text;
    if (!string(v, path, text)) return false;
    if (text == "viewer") {
      into = Role::Viewer;
    } else if (text == "operator") {
      into = Role::Operator;
    } else if (text == "admin") {
      into = Role::Admin;
    } else {
      return fail(path, shown(text) + " is not \"viewer\", \"operator\" or \"admin\"");
    }
    return true;
  }

  // The numbers the camera keeps for its own functions, then the names its presets start with.
  bool presets(const json::object& c, const Path& at, CameraConfig& camera) {
    if (const json::value* v = c.if_contains("reserved_presets")) {
      const json::array* reserved = array(*v, at / "reserved_presets");
      if (!reserved) return false;
      for (std::size_t i = 0; i < reserved->size(); ++i) {
        uint64_t preset = 0;
        if (!number((*reserved)[i], at / "reserved_presets" / i, 0, 255, preset)) return false;
        camera.reservedPresets.insert(static_cast<uint8_t>(preset));
      }
    }
    const json::value* v = c.if_contains("presets");
    if (v == nullptr) return true;
    const json::object* names = object(*v, at / "presets");
    if (!names) return false;
    PresetNames seeds;
    for (const auto& [key, value] : *names) {
      const Path field = at / "presets" / key;
      const std::string number(key);
      unsigned long n = 0;
      for (char c : number) n = c >= '0' && c <= '9' ? n * 10 + (c - '0') : 256;
      if (number.empty() || number.size() > 3 || n > 255)
        return fail(field, "is not a preset number (0 to 255)");
      const uint8_t preset = static_cast<uint8_t>(n);
      if (camera.reservedPresets.count(preset)) return fail(field, "is a reserved preset");
      std::string name;
      if (!string(value, field, name)) return false;
      const PresetNames::Checked checked = seeds.check(camera.id, preset, name);
      if (!checked.error.empty()) return fail(field, checked.error);
      if (checked.name.empty()) return fail(field, "must not be empty");
      seeds.seed(camera.id, preset, checked.name);
      camera.presets[preset] = checked.name;
    }
    return true;
  }

  bool users(const json::value& v, const Path& path, Config& config) {
    const json::array* users = array(v, path);
    if (!users) return false;
    std::set<std::string> names;
    for (std::size_t i = 0; i < users->size(); ++i) {
      const Path at = path / i;
      const json::object* u = object((*users)[i], at);
      if (!u || !onlyMembers(*u, at, {"name", "token", "role"})) return false;
      const json::value* name = required(*u, at, "name");
      const json::value* token = required(*u, at, "token");
      UserConfig user;
      if (!name || !token || !this->name(*name, at / "name", user.name)) return false;
      if (!names.insert(user.name).second)
        return fail(at / "name", shown(user.name) + " is given twice");
      if (!tokenHash(*token, at / "token", user.tokenHash)) return false;
      if (const json::value* role = u->if_contains("role")) {
        if (!this->role(*role, at / "role", user.role)) return false;
      }
      config.users.push_back(user);
    }
    return true;
  }

  bool camera(const json::value& v, const Path& at, std::set<uint64_t>& ids,
              std::set<uint32_t>& addresses, LineConfig& line) {
    const json::object* c = object(v, at);
    if (!c || !onlyMembers(*c, at, {"id", "address", "name", "presets", "reserved_presets"}))
      return false;
    const json::value* id = required(*c, at, "id");
    const json::value* address = required(*c, at, "address");
    if (!id || !address) return false;
    CameraConfig camera;
    uint64_t n = 0;
    // Ids travel as JSON numbers to browsers, which keep 53 bits exactly.
    if (!number(*id, at / "id", 0, (uint64_t(1) << 53) - 1, camera.id)) return false;
    if (!number(*address, at / "address", 0, 255, n)) return false;
    camera.address = static_cast<uint32_t>(n);
    if (!ids.insert(camera.id).second)
      return fail(at / "id", std::to_string(camera.id) + " is given twice");
    if (!addresses.insert(camera.address).second)
      return fail(at / "address", std::to_string(camera.address) + " is given twice on this line");
    if (const json::value* name = c->if_contains("name")) {
      if (!this->name(*name, at / "name", camera.name)) return false;
    } else {
      camera.name = "camera " + std::to_string(camera.id);
    }
    if (!presets(*c, at, camera)) return false;
    line.cameras.push_back(camera);
    return true;
  }

  // A gateway may have no lines yet: it serves its page and API, with no cameras, until a
  // reload adds them.
  bool lines(const json::value& v, const Path& path, Config& config) {
    const json::array* lines = array(v, path);
    if (!lines) return false;
    std::set<uint64_t> ids;
    std::set<std::string> devices;
    for (std::size_t i = 0; i < lines->size(); ++i) {
      const Path at = path / i;
      const json::object* l = object((*lines)[i], at);
      if (!l || !onlyMembers(*l, at, {"device", "cameras"})) return false;
      const json::value* device = required(*l, at, "device");
      LineConfig line;
      if (!device || !string(*device, at / "device", line.device)) return false;
      if (!devices.insert(line.device).second)
        return fail(at / "device", shown(line.device) + " is given twice");
      const json::value* cameras = required(*l, at, "cameras");
      if (!cameras) return false;
      const json::array* list = array(*cameras, at / "cameras");
      if (!list) return false;
      if (list->empty()) return fail(at / "cameras", "must name at least one camera");
      std::set<uint32_t> addresses;
      for (std::size_t j = 0; j < list->size(); ++j) {
        if (!camera((*list)[j], at / "cameras" / j, ids, addresses, line)) return false;
      }
      config.lines.push_back(line);
    }
    return true;
  }

  bool tls(const json::value& v, const Path& path, Config& config) {
#if !PTZGATE_TLS
    (void)v;
    (void)config;
    return fail(path,
                "not offered by this build (Windows): serve plain HTTP on a loopback address, or "
                "put a TLS proxy in front");
#else
    const json::object* t = object(v, path);
    if (!t || !onlyMembers(*t, path, {"cert", "key"})) return false;
    const json::value* cert = required(*t, path, "cert");
    const json::value* key = required(*t, path, "key");
    TlsConfig tls;
    if (!cert || !key || !string(*cert, path / "cert", tls.cert) ||
        !string(*key, path / "key", tls.key))
      return false;
    config.tls = tls;
    return true;
#endif
  }

  bool top(const json::value& root, Config& config) {
    const Path path;
    const json::object* top = object(root, path);
    if (!top || !onlyMembers(*top, path,
                             {"listen", "hold_ms", "max_move_ms", "goto_settle_ms", "users",
                              "lines", "tls"}))
      return false;
    if (const json::value* v = top->if_contains("listen")) {
      if (!listen(*v, path / "listen", config)) return false;
    }
    if (const json::value* v = top->if_contains("hold_ms")) {
      uint64_t ms = 0;
      if (!number(*v, path / "hold_ms", 50, 60000, ms)) return false;
      config.holdMs = static_cast<int>(ms);
    }
    if (const json::value* v = top->if_contains("max_move_ms")) {
      uint64_t ms = 0;
      if (!number(*v, path / "max_move_ms", 50, 600000, ms)) return false;
      config.maxMoveMs = static_cast<int>(ms);
    }
    if (const json::value* v = top->if_contains("goto_settle_ms")) {
      uint64_t ms = 0;
      if (!number(*v, path / "goto_settle_ms", 0, 60000, ms)) return false;
      config.gotoSettleMs = static_cast<int>(ms);
    }
    if (const json::value* v = top->if_contains("users")) {
      if (!users(*v, path / "users", config)) return false;
    }
    if (const json::value* v = top->if_contains("lines")) {
      if (!lines(*v, path / "lines", config)) return false;
    }
    if (const json::value* v = top->if_contains("tls")) {
      if (!tls(*v, path / "tls", config)) return false;
    }
    // Without users anyone who reaches the address could move the cameras.
    if (const std::string problem = listenProblem(config); !problem.empty())
      return fail(path / "listen", problem);
    return true;
  }
};

}  // namespace

ConfigResult parseConfig(const std::string& text, const std::string& file) {
  ConfigResult result;
  json::stream_parser parser;
  boost::system::error_code ec;
  const std::size_t used = parser.write_some(text.data(), text.size(), ec);
  if (!ec && used < text.size()) {
    result.error = position(file, text, used) + ": not JSON: more after the configuration's end";
    return result;
  }
  if (!ec) parser.finish(ec);
  if (ec) {
    result.error = position(file, text, used) + ": not JSON: " + ec.message();
    return result;
  }
  Reader reader;
  Config config;
  if (!reader.top(parser.release(), config)) {
    const Reader::Fault& fault = *reader.fault;
    result.error = position(file, text, Locator(text).find(fault.path)) + ": " +
                   fieldName(fault.path) + ": " + fault.what;
    return result;
  }
  result.config = std::move(config);
  return result;
}

ConfigResult readConfig(const std::string& path, const std::string& base) {
  ConfigResult result;
  std::string text;
  if (!ptztools::os::readSmallFile(path, 1 << 20, text, result.error)) {
    result.error = path + ": " + result.error;
    return result;
  }
  result = parseConfig(text, path);
  if (result.config && !base.empty()) {
    for (LineConfig& line : result.config->lines)
      line.device = ptztools::os::fromDirectory(line.device, base);
  }
  return result;
}

}  // namespace ptzgate
