/*
 * Turns JSON text into a Config, or into one error line giving file position, field and fault.
 * parseConfig parses the text, then Reader::top walks the document section by section, handing
 * each value down together with the Path that leads to it; the first fault ends the walk through a
 * chain of false returns. Only then does Locator scan the raw text to turn the fault's Path into
 * an offset, which position makes a line and column. Rules that span sections, such as timeouts
 * against max_move_ms and users against the listening address, are checked at the end of top.
 * readConfig adds reading the file and resolving the device paths.
 */
#include "ptzgate/config.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/json.hpp>
#include <cstring>
#include <set>
#include <string_view>

#include "core/commands.h"
#include "core/os.h"
#include "ptzgate/credentials.h"
#include "ptzgate/picture_urls.h"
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

// The path is taken by value, so `path / "users" / i` builds a new path and leaves the caller's as
// it was; a loop can extend the same base again for each element.
Path operator/(Path path, std::string_view key) {
  path.push_back(Step{std::string(key), 0});
  return path;
}

Path operator/(Path path, std::size_t index) {
  // The empty key is what marks a step as an array element, for fieldName and for Locator::find
  // alike.
  path.push_back(Step{"", index});
  return path;
}

// Steps lines, 0, device give "lines[0].device": an index attaches directly, and a dot goes only
// before a member that has something in front of it.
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
      // The kind of step must match the bracket found in the text. On a mismatch the walk stops
      // and the offset reached so far is the answer, so find gives a usable place for any path.
      if (!step.key.empty() && text_[at] == '{') {
        std::size_t keyAt = 0;
        std::size_t valueAt = 0;
        if (!member(at, step.key, keyAt, valueAt)) break;
        // Only the last step reports the member's name; the steps before it need the value, to
        // descend into it. The test compares addresses, not keys, so a key that occurs twice in a
        // path is not taken for the last one.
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
    // strchr also finds the terminating null of its list, so without the last test a zero byte in
    // the text would count as white space.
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

  // Strings are jumped over whole, so brackets inside them are not counted. One depth serves both
  // kinds of bracket, which is enough because accepted JSON nests them properly: {"a":[1]} goes 1,
  // 2, 1, 0 and ends just past the last brace. A number, true, false or null runs up to the next
  // comma, closing bracket or white space.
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
        // The depth is lowered only when the character is a closing bracket, because && leaves the
        // second part out otherwise.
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
    // On entry `at` is the opening brace, and one step further is the first name or, in an empty
    // object, the closing brace, which ends the loop at once.
    at = space(at + 1);
    while (at < text_.size() && text_[at] == '"') {
      const std::size_t nameAt = at;
      const std::size_t nameEnd = pastString(at);
      const std::size_t value = space(space(nameEnd) + 1);  // past the colon
      // A match does not end the scan. For {"id":1,"id":2} the first pair of offsets is
      // overwritten by the second, the one whose value the reader saw.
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

  // Elements before the wanted one are skipped as whole values, nested ones included. For index 1
  // in [10, 20] the scan passes 10 and the comma and stops at 20; an index beyond the end meets
  // the closing bracket and gives false.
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

  // A view, not a copy: the configuration text must outlive the Locator.
  std::string_view text_;
};

// "FILE:LINE:COLUMN", as compilers and editors take it: lines and columns from 1, a column
// counting characters (UTF-8 sequences), not bytes.
std::string position(const std::string& file, std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  // The loop stops before the offset, so the result is the place of the character at the offset
  // itself. Offset 0 gives 1:1; in a text of a brace, a newline and two spaces, offset 4 gives
  // 2:3.
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      // Bytes of the form 10xxxxxx continue a UTF-8 sequence and do not advance the column, so a
      // letter of two bytes counts once, at its first byte.
      ++column;
    }
  }
  return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// Takes both cases; -1 marks any other character, so a caller has to test the result before
// computing with it.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Shows a value from the file in a message without letting it steer a terminal.
std::string shown(const std::string& text) {
  // The cut is at 64 bytes of the raw text, before quoting, so escapes added by quoting do not use
  // up the limit. The dots then go in front of the last character of the quoted form, not behind
  // it.
  std::string out = ptztools::quoted(text.substr(0, 64));
  if (text.size() > 64) out.insert(out.size() - 1, "...");
  return out;
}

// Without users only a loopback address may be listened on: the reason it may not, or "".
std::string listenProblem(const Config& config) {
  if (!config.users.empty()) return "";
  boost::system::error_code ec;
  // An address that does not parse counts as not loopback, so the refusal is the outcome in doubt.
  const auto address = boost::asio::ip::make_address(config.host, ec);
  if (!ec && address.is_loopback()) return "";
  return config.host +
         " is not a loopback address and no users are configured: anyone who can reach it could "
         "move the cameras (add \"users\" with tokens, or listen on 127.0.0.1)";
}

// The same for the cameras' ONVIF devices: without ONVIF users only a loopback address.
std::string onvifListenProblem(const Config& config) {
  if (!config.onvif.users.empty()) return "";
  // The address matters only once some camera has an "onvif" member. With none, no problem is
  // reported, whatever the address is.
  bool served = false;
  for (const LineConfig& line : config.lines)
    for (const CameraConfig& camera : line.cameras) served = served || camera.onvif.has_value();
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(config.onvif.address, ec);
  if (!served || (!ec && address.is_loopback())) return "";
  return config.onvif.address +
         " is not a loopback address and no onvif.users are configured: anyone who can reach it "
         "could move the cameras (add \"onvif\": {\"users\": [...]}, or listen on 127.0.0.1)";
}

// Reads the parsed document into a Config. The first fault found is kept with the path of its
// field, and every read after it gives up, so that a caller only checks the result it needs.
class Reader {
 public:
  // Holds copies of the path and the reason, so it stays valid after the parsed document is gone.
  struct Fault {
    Path path;
    std::string what;
  };
  // Whenever a read returns false or null this must be set, because parseConfig dereferences it
  // without a test. A new check therefore has to leave through fail, or through a method that has
  // already called it.
  std::optional<Fault> fault;

  // Returns false so that a check can end with `return fail(...)`. A later call does not replace a
  // fault already recorded.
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
    // The path of the fault includes the unknown member, so the reported position is that of the
    // misspelt name, not of the object around it.
    for (const auto& member : object) {
      bool known = false;
      for (const char* name : allowed) known = known || member.key() == name;
      if (!known) return fail(path / member.key(), "unknown field");
    }
    return true;
  }

  const json::value* required(const json::object& object, const Path& path, const char* key) {
    if (const json::value* v = object.if_contains(key)) return v;
    // The path names the member that is not there: the message can say "lines[0].device: is
    // missing", while Locator stops at the object that should have held it.
    fail(path / key, "is missing");
    return nullptr;
  }

  bool string(const json::value& v, const Path& path, std::string& into) {
    if (!v.is_string()) return fail(path, "must be a string");
    into = std::string(v.get_string());
    // An empty string is refused here, so text taken from the file is never empty. mqtt relies on
    // this when it takes an empty password or user name to mean that none was given.
    if (into.empty()) return fail(path, "must not be empty");
    if (holdsControl(into)) return fail(path, "holds a control character");
    return true;
  }

  bool number(const json::value& v, const Path& path, uint64_t min, uint64_t max, uint64_t& into) {
    // Boost.JSON stores a whole number as int64 when it fits and as uint64 only above that, so
    // both kinds have to be accepted. 50.0 and 5e1 are doubles and are refused, as is any negative
    // number.
    if (v.is_uint64()) {
      into = v.get_uint64();
    } else if (v.is_int64() && v.get_int64() >= 0) {
      into = static_cast<uint64_t>(v.get_int64());
    } else {
      return fail(path, "must be a whole number from " + std::to_string(min) + " to " +
                            std::to_string(max));
    }
    // `into` already holds the number at this point, even one out of range, so callers may use it
    // only after a true result.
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
    // The brackets keep an IPv6 address's own colons apart from the one before the port:
    // "[::1]:8080" has its closing bracket at index 4, which gives host "::1" and port "8080".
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
    // Only the error code is of interest: the host must be a literal address, and a name such as
    // localhost is refused, not looked up.
    boost::asio::ip::make_address(host, ec);
    if (ec) return fail(path, shown(host) + " is not an IP address");
    unsigned long number = 0;
    // A character that is no digit sets the number to 65536, and digits after it only make it
    // larger: "8x1" goes 8, 65536, 655361. The length test that follows refuses long digit
    // strings, on which the sum could wrap round.
    for (char c : port) number = c >= '0' && c <= '9' ? number * 10 + (c - '0') : 65536;
    if (port.empty() || port.size() > 5 || number > 65535)
      return fail(path, shown(port) + " is not a port (0 to 65535)");
    // Host and port are stored only after both have passed. Port 0 is accepted.
    config.host = host;
    config.port = static_cast<uint16_t>(number);
    return true;
  }

  bool tokenHash(const json::value& v, const Path& path, TokenHash& hash) {
    static const std::string prefix = "sha256:";
    const char* form = "must be \"sha256:\" and 64 hex digits (the SHA-256 of the token)";
    std::string text;
    if (!string(v, path, text)) return false;
    // The exact length is settled before the loop, which then indexes the text without bounds
    // checks. The message describes the form and does not repeat the text, so a plain token
    // entered by mistake is not printed.
    if (text.compare(0, prefix.size(), prefix) != 0 || text.size() != prefix.size() + 64)
      return fail(path, form);
    for (std::size_t i = 0; i < hash.size(); ++i) {
      const int hi = hexDigit(text[prefix.size() + 2 * i]);
      const int lo = hexDigit(text[prefix.size() + 2 * i + 1]);
      if (hi < 0 || lo < 0) return fail(path, form);
      // Two digits make a byte, the high one first: "a3" is 10 * 16 + 3 = 163. The first byte
      // comes from the characters at index 7 and 8, just behind the prefix.
      hash[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
  }

  // Characters, not bytes: a name in another script takes two or three bytes a letter. The
  // text is UTF-8 (Boost.JSON checks it).
  bool name(const json::value& v, const Path& path, std::string& into) {
    if (!string(v, path, into)) return false;
    // If utf8Length gives no count the bytes are counted instead.
    if (utf8Length(into).value_or(into.size()) > 64)
      return fail(path, "is longer than 64 characters");
    return true;
  }

  // Shared by the gateway's users and the ONVIF users. "role" is optional for both, and without it
  // the default of the user's struct stays. The words must match in lower case.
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

  bool boolean(const json::value& v, const Path& path, bool& into) {
    if (!v.is_bool()) return fail(path, "must be true or false");
    into = v.get_bool();
    return true;
  }

  // A URL for a client to fetch from: the scheme asked for, nothing that could break out of the
  // reply it is written into (escaped there too) or of a command line.
  bool url(const json::value& v, const Path& path, std::initializer_list<const char*> schemes,
           std::string& into) {
    if (!string(v, path, into)) return false;
    bool ok = false;
    for (const char* scheme : schemes) ok = ok || into.rfind(std::string(scheme) + "://", 0) == 0;
    if (!ok || into.find_first_of(" \"<>\\") != std::string::npos)
      return fail(path, shown(into) + " is not an " + *schemes.begin() + ":// address");
    if (into.size() > 1024) return fail(path, "is longer than 1024 characters");
    return true;
  }

  // A camera's own "onvif": {"port": N}: it is an ONVIF device of its own.
  bool cameraOnvif(const json::value& v, const Path& at, std::set<uint16_t>& ports,
                   CameraOnvifConfig& into) {
#if !PTZGATE_ONVIF
    (void)v;
    (void)ports;
    (void)into;
    // A build without the feature reports the field as a fault, so the user learns that the
    // setting would have no effect; tls and mqtt do the same.
    return fail(at, "not offered by this build: it was built without pugixml, its XML reader");
#else
    const json::object* o = object(v, at);
    if (!o || !onlyMembers(*o, at, {"port", "strict_stop", "home_preset"})) return false;
    const json::value* port = required(*o, at, "port");
    uint64_t n = 0;
    if (!port || !number(*port, at / "port", 0, 65535, n)) return false;
    into.port = static_cast<uint16_t>(n);
    // The set is shared by the cameras of all lines, so a port can be given once in the whole
    // gateway. Port 0 is left out of the set and may be repeated.
    if (into.port != 0 && !ports.insert(into.port).second)
      return fail(at / "port", std::to_string(into.port) + " is given to another camera");
    if (const json::value* b = o->if_contains("strict_stop")) {
      bool strict = false;
      if (!boolean(*b, at / "strict_stop", strict)) return false;
      into.strictStop = strict;
    }
    if (const json::value* h = o->if_contains("home_preset")) {
      // The range starts at 1, so preset 0 cannot be the home preset although presets accepts it
      // as a number.
      if (!number(*h, at / "home_preset", 1, 255, n)) return false;
      into.homePreset = static_cast<uint8_t>(n);
    }
    return true;
#endif
  }

  // The gateway's "onvif": where the devices listen, discovery, their users.
  bool onvif(const json::value& v, const Path& path, OnvifConfig& into) {
    // Every member is optional here, and one that is absent leaves the value `into` came with,
    // which is how the defaults survive.
    const json::object* o = object(v, path);
    if (!o || !onlyMembers(*o, path,
                           {"address", "discovery", "discovery_port", "users", "password_text",
                            "strict_stop", "default_timeout_ms"}))
      return false;
    if (const json::value* a = o->if_contains("address")) {
      if (!string(*a, path / "address", into.address)) return false;
      boost::system::error_code ec;
      boost::asio::ip::make_address(into.address, ec);
      if (ec) return fail(path / "address", shown(into.address) + " is not an IP address");
    }
    uint64_t n = 0;
    if (const json::value* d = o->if_contains("discovery")) {
      if (!boolean(*d, path / "discovery", into.discovery)) return false;
    }
    if (const json::value* d = o->if_contains("discovery_port")) {
      if (!number(*d, path / "discovery_port", 0, 65535, n)) return false;
      into.discoveryPort = static_cast<uint16_t>(n);
    }
    if (const json::value* p = o->if_contains("password_text")) {
      if (!boolean(*p, path / "password_text", into.passwordText)) return false;
    }
    if (const json::value* s = o->if_contains("strict_stop")) {
      if (!boolean(*s, path / "strict_stop", into.strictStop)) return false;
    }
    if (const json::value* t = o->if_contains("default_timeout_ms")) {
      // These are fixed bounds only. Whether the timeout fits in max_move_ms is decided in top,
      // which has both values at hand.
      if (!number(*t, path / "default_timeout_ms", 100, 600000, n)) return false;
      into.defaultTimeoutMs = static_cast<uint32_t>(n);
    }
    if (const json::value* u = o->if_contains("users")) {
      const json::array* users = array(*u, path / "users");
      if (!users) return false;
      std::set<std::string> names;
      for (std::size_t i = 0; i < users->size(); ++i) {
        const Path at = path / "users" / i;
        const json::object* user = object((*users)[i], at);
        if (!user || !onlyMembers(*user, at, {"name", "password", "role"})) return false;
        const json::value* name = required(*user, at, "name");
        const json::value* password = required(*user, at, "password");
        OnvifUserConfig s;
        // this-> is needed because the local variable `name` hides the method of that name. The
        // null tests come first, so neither pointer is dereferenced when a member is missing.
        if (!name || !password || !this->name(*name, at / "name", s.name)) return false;
        if (!names.insert(s.name).second)
          return fail(at / "name", shown(s.name) + " is given twice");
        if (!string(*password, at / "password", s.password)) return false;
        if (const json::value* r = user->if_contains("role")) {
          if (!role(*r, at / "role", s.role)) return false;
        }
        into.users.push_back(std::move(s));
      }
    }
    return true;
  }

  // The numbers the camera keeps for its own functions, then the names its presets start with.
  bool presets(const json::object& c, const Path& at, CameraConfig& camera) {
    // The reserved numbers must be read before the names, because each name's number is looked up
    // among them below.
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
    // A scratch store for this one camera, dropped on return. Each accepted name is seeded before
    // the next is checked, so check can compare a name with those before it; the result itself is
    // kept in camera.presets.
    PresetNames seeds;
    for (const auto& [key, value] : *names) {
      const Path field = at / "presets" / key;
      const std::string number(key);
      unsigned long n = 0;
      // 256 marks a character that is no digit, and digits after it keep the number above 255:
      // "x12" goes 256, 2561, 25612. Leading zeros are accepted within three characters, so "007"
      // is preset 7.
      for (char c : number) n = c >= '0' && c <= '9' ? n * 10 + (c - '0') : 256;
      if (number.empty() || number.size() > 3 || n > 255)
        return fail(field, "is not a preset number (0 to 255)");
      const uint8_t preset = static_cast<uint8_t>(n);
      if (camera.reservedPresets.count(preset)) return fail(field, "is a reserved preset");
      std::string name;
      if (!string(value, field, name)) return false;
      const PresetNames::Checked checked = seeds.check(camera.id, preset, name);
      if (!checked.error.empty()) return fail(field, checked.error);
      // check hands back its own form of the name, which can be empty although the text in the
      // file was not. That form, not the raw text, is what gets stored.
      if (checked.name.empty()) return fail(field, "must not be empty");
      seeds.seed(camera.id, preset, checked.name);
      camera.presets[preset] = checked.name;
    }
    return true;
  }

  // The page's picture: the snapshot (read beside "stream") as the gateway fetches it, and
  // "video", a page to frame.
  bool picture(const json::object& c, const Path& at, CameraConfig& camera) {
    // Only a plain http snapshot goes through parseSnapshotUrl. An https one has had the checks of
    // url and no more, and an absent one is empty and passes by.
    if (camera.snapshot.rfind("http://", 0) == 0) {
      const SnapshotParse parsed = parseSnapshotUrl(camera.snapshot);
      if (!parsed.source) return fail(at / "snapshot", parsed.error);
    }
    if (const json::value* v = c.if_contains("video")) {
      if (!string(*v, at / "video", camera.video)) return false;
      // The parse serves as a check only: the configuration keeps the address as text, and the
      // origin found is not stored.
      const VideoParse parsed = parseVideoUrl(camera.video);
      if (!parsed.origin) return fail(at / "video", parsed.error);
    }
    return true;
  }

  // Names are compared as the list is read, while credentialsProblem needs all the users together
  // and so runs after the loop. Its fault is placed at the whole "users" array, not at a single
  // user.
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
    // A guessable token opens the cameras to anyone; a shared one hides who moved them.
    if (const std::string problem = credentialsProblem(config.users); !problem.empty())
      return fail(path, problem);
    return true;
  }

  // Appends to the line only after every check has passed. The three sets come from lines and
  // carry what earlier cameras have taken, so they must be passed on from camera to camera.
  bool camera(const json::value& v, const Path& at, std::set<uint64_t>& ids,
              std::set<uint32_t>& addresses, std::set<uint16_t>& onvifPorts, LineConfig& line) {
    const json::object* c = object(v, at);
    if (!c || !onlyMembers(*c, at,
                           {"id", "address", "name", "presets", "reserved_presets", "stream",
                            "snapshot", "video", "onvif"}))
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
      // An unnamed camera is called after its id: id 7 becomes "camera 7".
      camera.name = "camera " + std::to_string(camera.id);
    }
    if (const json::value* u = c->if_contains("stream")) {
      if (!url(*u, at / "stream", {"rtsp", "rtsps"}, camera.stream)) return false;
    }
    if (const json::value* u = c->if_contains("snapshot")) {
      if (!url(*u, at / "snapshot", {"http", "https"}, camera.snapshot)) return false;
    }
    if (const json::value* o = c->if_contains("onvif")) {
      // The optional must hold a value before cameraOnvif can write into it. That it holds one is
      // also what onvifListenProblem takes as the sign that the camera is served over ONVIF.
      camera.onvif.emplace();
      if (!cameraOnvif(*o, at / "onvif", onvifPorts, *camera.onvif)) return false;
    }
    // These two come last because they use fields read above: presets passes camera.id to the name
    // check, and picture looks at camera.snapshot.
    if (!presets(*c, at, camera) || !picture(*c, at, camera)) return false;
    line.cameras.push_back(camera);
    return true;
  }

  // A gateway may have no lines yet: it serves its page and API, with no cameras, until a
  // reload adds them.
  bool lines(const json::value& v, const Path& path, Config& config) {
    const json::array* lines = array(v, path);
    if (!lines) return false;
    // Ids, devices and ONVIF ports are each unique across the whole gateway, so these sets live
    // outside the loop over the lines.
    std::set<uint64_t> ids;
    std::set<std::string> devices;
    std::set<uint16_t> onvifPorts;
    for (std::size_t i = 0; i < lines->size(); ++i) {
      const Path at = path / i;
      const json::object* l = object((*lines)[i], at);
      if (!l || !onlyMembers(*l, at, {"device", "cameras"})) return false;
      const json::value* device = required(*l, at, "device");
      LineConfig line;
      if (!device || !string(*device, at / "device", line.device)) return false;
      // Devices are compared as they are written in the file; readConfig resolves them against a
      // directory only afterwards.
      if (!devices.insert(line.device).second)
        return fail(at / "device", shown(line.device) + " is given twice");
      const json::value* cameras = required(*l, at, "cameras");
      if (!cameras) return false;
      const json::array* list = array(*cameras, at / "cameras");
      if (!list) return false;
      // The list of lines may be empty, but a line that is given needs a camera.
      if (list->empty()) return fail(at / "cameras", "must name at least one camera");
      // A fresh set for each line: two cameras may both have address 1 as long as they are on
      // different lines.
      std::set<uint32_t> addresses;
      for (std::size_t j = 0; j < list->size(); ++j) {
        if (!camera((*list)[j], at / "cameras" / j, ids, addresses, onvifPorts, line)) return false;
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
    // Both members are needed as soon as "tls" is given. Only the strings are checked here; what
    // they name is not opened.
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

  // Reads `key` when the object has it, as a string that is not empty.
  bool optionalString(const json::object& object, const Path& path, const char* key,
                      std::string& into) {
    // An absent key is a success and leaves `into` alone, so false means that a fault has been
    // recorded.
    const json::value* v = object.if_contains(key);
    return v == nullptr || string(*v, path / key, into);
  }

  bool mqtt(const json::value& v, const Path& path, Config& config) {
#if !PTZGATE_MQTT
    (void)v;
    (void)config;
#ifdef _WIN32
    return fail(path,
                "not offered by this build (Windows): join the broker from a ptzgate on Linux");
#else
    return fail(path, "not offered by this build (built without libmosquitto)");
#endif
#else
    const json::object* m = object(v, path);
    if (!m || !onlyMembers(*m, path,
                           {"url", "username", "password", "password_file", "client_id", "topic",
                            "discovery_prefix", "ca"}))
      return false;
    MqttConfig mqtt;
    const json::value* url = required(*m, path, "url");
    if (!url || !string(*url, path / "url", mqtt.url)) return false;
    // This has to run before the test of "ca" below, which looks at mqtt.tls: no other step of
    // this method touches that flag.
    if (const std::string problem = readMqttUrl(mqtt.url, mqtt); !problem.empty())
      return fail(path / "url", shown(mqtt.url) + " " + problem);
    if (!optionalString(*m, path, "username", mqtt.username) ||
        !optionalString(*m, path, "password", mqtt.password) ||
        !optionalString(*m, path, "password_file", mqtt.passwordFile) ||
        !optionalString(*m, path, "ca", mqtt.ca))
      return false;
    const json::value* clientId = required(*m, path, "client_id");
    if (!clientId || !string(*clientId, path / "client_id", mqtt.clientId)) return false;
    if (!isPlainId(mqtt.clientId))
      return fail(path / "client_id",
                  "must be 1 to 64 of the letters a-z and A-Z, the digits, _ and -");
    const json::value* topic = required(*m, path, "topic");
    if (!topic || !string(*topic, path / "topic", mqtt.topic)) return false;
    if (const std::string problem = mqttTopicProblem(mqtt.topic); !problem.empty())
      return fail(path / "topic", problem);
    // The prefix follows the same rule as the topic. It is read into a local text first, so
    // mqtt.discoveryPrefix changes only for a prefix that passed.
    if (const json::value* prefix = m->if_contains("discovery_prefix")) {
      std::string text;
      if (!string(*prefix, path / "discovery_prefix", text)) return false;
      if (const std::string problem = mqttTopicProblem(text); !problem.empty())
        return fail(path / "discovery_prefix", problem);
      mqtt.discoveryPrefix = text;
    }
    // Because given strings are never empty, "not empty" here means "present in the file". The
    // fault is placed at password_file, which is certain to exist when both are given.
    if (!mqtt.password.empty() && !mqtt.passwordFile.empty())
      return fail(path / "password_file", "give the password or the file it is in, not both");
    // MQTT has no password without a user name.
    if ((!mqtt.password.empty() || !mqtt.passwordFile.empty()) && mqtt.username.empty())
      return fail(path / "username", "is needed with a password");
    if (!mqtt.ca.empty() && !mqtt.tls) return fail(path / "ca", "is for mqtts:// only");
    // Set as the last step, so a section with a fault leaves no half-read settings in the
    // configuration.
    config.mqtt = mqtt;
    return true;
#endif
  }

  bool top(const json::value& root, Config& config) {
    // The empty path stands for the root, which fieldName shows as "(top level)"; every other path
    // in the document is built from it.
    const Path path;
    const json::object* top = object(root, path);
    if (!top || !onlyMembers(*top, path,
                             {"listen", "hold_ms", "max_move_ms", "goto_settle_ms", "users",
                              "lines", "tls", "mqtt", "onvif"}))
      return false;
    if (const json::value* v = top->if_contains("listen")) {
      if (!listen(*v, path / "listen", config)) return false;
    }
    if (const json::value* v = top->if_contains("hold_ms")) {
      uint64_t ms = 0;
      // The bounds make the later cast to int exact, and the same holds for the two times below.
      // An absent member leaves the default of Config.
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
    if (const json::value* v = top->if_contains("mqtt")) {
      if (!mqtt(*v, path / "mqtt", config)) return false;
    }
    // Kept outside the block because the timeout check below has to know whether the file gave a
    // timeout itself.
    const json::value* onvifMembers = top->if_contains("onvif");
    if (onvifMembers) {
      if (!onvif(*onvifMembers, path / "onvif", config.onvif)) return false;
    }
    // The default follows a shorter max_move_ms; a timeout the file gives must fit in it.
    const uint32_t maxMove = static_cast<uint32_t>(config.maxMoveMs);
    // get_object is allowed here because onvif has already refused anything but an object. With
    // max_move_ms at 5000, a longer default is lowered to 5000, while a timeout of 10000 written
    // in the file is left for the next test to refuse.
    if (!onvifMembers || !onvifMembers->get_object().contains("default_timeout_ms"))
      config.onvif.defaultTimeoutMs = std::min(config.onvif.defaultTimeoutMs, maxMove);
    // After the step above this can be true only for a timeout that stands in the file, so Locator
    // has a field to point at.
    if (config.onvif.defaultTimeoutMs > maxMove)
      return fail(path / "onvif" / "default_timeout_ms",
                  std::to_string(config.onvif.defaultTimeoutMs) + " is longer than max_move_ms (" +
                      std::to_string(config.maxMoveMs) + "), the longest move of the gateway");
    // Without users anyone who reaches the address could move the cameras.
    if (const std::string problem = listenProblem(config); !problem.empty())
      return fail(path / "listen", problem);
    // Both address checks need the users and, for this one, the cameras, so they follow all the
    // sections. They also judge a default address: if the field is absent, the position falls back
    // to the nearest enclosing object.
    if (const std::string problem = onvifListenProblem(config); !problem.empty())
      return fail(path / "onvif" / "address", problem);
    return true;
  }
};

}  // namespace

ConfigResult parseConfig(const std::string& text, const std::string& file) {
  ConfigResult result;
  json::stream_parser parser;
  boost::system::error_code ec;
  const std::size_t used = parser.write_some(text.data(), text.size(), ec);
  // write_some takes one JSON value and reports how much it used. Characters left over, as in "{}
  // {}", are no error to it, so they have to be detected here.
  if (!ec && used < text.size()) {
    result.error = position(file, text, used) + ": not JSON: more after the configuration's end";
    return result;
  }
  // Text that breaks off, such as {"a":1 without its brace, is no error to write_some, which would
  // accept more input. finish declares the end and turns it into one.
  if (!ec) parser.finish(ec);
  if (ec) {
    result.error = position(file, text, used) + ": not JSON: " + ec.message();
    return result;
  }
  Reader reader;
  Config config;
  // The released document lives only until this call returns, so the configuration and the fault
  // must hold copies, never pointers into it.
  if (!reader.top(parser.release(), config)) {
    const Reader::Fault& fault = *reader.fault;
    // For a line without its device the message reads like "gate.json:3:5: lines[0].device: is
    // missing".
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
  // The limit is 1 << 20, or 1048576 bytes. On failure the reason is in result.error, and the path
  // is put in front of it.
  if (!ptztools::os::readSmallFile(path, 1 << 20, text, result.error)) {
    result.error = path + ": " + result.error;
    return result;
  }
  result = parseConfig(text, path);
  // An empty base leaves the device paths as written. Only the lines' devices are resolved here;
  // the strings of tls and mqtt stay as they were read.
  if (result.config && !base.empty()) {
    for (LineConfig& line : result.config->lines)
      line.device = ptztools::os::fromDirectory(line.device, base);
  }
  return result;
}

}  // namespace ptzgate
