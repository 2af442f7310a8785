/*
 * Builds the two forms of a report and prints the one chosen at start. A Report gathers its JSON
 * members as one growing string, with the typed adders turning their value into JSON text and
 * passing it to json(), while its plain text is kept apart. The reporter picked by makeReporter
 * takes one form and hands it to writeLine, which problem lines for standard error also go
 * through.
 */
#include "core/report.h"

#include "core/os.h"

namespace ptztools {

// Decodes the text one character at a time and encodes each again as UTF-8, so the user's encoding
// never reaches the output. Empty text gives just the two quotes.
std::string jsonString(const std::string& text) {
  os::CharacterReader characters;
  std::string out = "\"";
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto [length, read] = characters.next(rest);
    rest.remove_prefix(length);
    // What is no character of the user's encoding becomes U+FFFD: JSON is UTF-8.
    const uint32_t c = read < 0 ? 0xFFFD : static_cast<uint32_t>(read);
    char escaped[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (os::isControl(static_cast<long>(c))) {
      // C1 controls too: a JSON line printed to a terminal must not steer it.
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      out += escaped;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes, with the top five bits in the first: U+00E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes, split 4, 6 and 6 bits: U+20AC becomes E2 82 AC, and the replacement U+FFFD
      // becomes EF BF BD.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Four bytes, split 3, 6, 6 and 6 bits: U+1F600 becomes F0 9F 98 80.
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out + "\"";
}

namespace {

void writeLine(std::FILE* out, std::string line) {
  // The newline joins the line before the single fwrite, which holds the stream's lock throughout;
  // written separately, another thread's output could land between the two.
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

// The event member is always there first, so later members can put a comma before themselves
// without checking.
Report::Report(const std::string& event) : members_("\"event\":" + jsonString(event)) {}

Report& Report::text(const std::string& text) {
  text_ = text;
  return *this;
}

// The key is quoted and escaped here, but the value goes in as given and must be valid JSON
// already. A repeated key is added again, not replaced.
Report& Report::json(const std::string& key, const std::string& value) {
  members_ += "," + jsonString(key) + ":" + value;
  return *this;
}

Report& Report::string(const std::string& key, const std::string& value) {
  return json(key, jsonString(value));
}

Report& Report::integer(const std::string& key, long long value) {
  return json(key, std::to_string(value));
}

Report& Report::unsignedInteger(const std::string& key, unsigned long long value) {
  return json(key, std::to_string(value));
}

Report& Report::fixed(const std::string& key, double value, int decimals) {
  char text[64];
  // The precision comes from the argument: 1.5 with two decimals gives 1.50, written as a bare
  // JSON number.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return json(key, text);
}

Report& Report::boolean(const std::string& key, bool value) {
  return json(key, value ? "true" : "false");
}

Report& Report::null(const std::string& key) { return json(key, "null"); }

Report& Report::members(const std::string& members) {
  // Empty input adds nothing, since a comma with no member after it would break the object.
  if (!members.empty()) members_ += "," + members;
  return *this;
}

std::string Report::jsonForm() const { return "{" + members_ + "}"; }

void reportProblem(const std::string& tool, const std::string& message) {
  writeLine(stderr, tool + ": " + message);
}

void Reporter::problem(const std::string& message) const { reportProblem(tool_, message); }

void TextReporter::report(const Report& report) {
  if (!report.textForm().empty()) writeLine(stdout, report.textForm());
}

void JsonReporter::report(const Report& report) { writeLine(stdout, report.jsonForm()); }

std::unique_ptr<Reporter> makeReporter(const std::string& tool, bool json) {
  if (json) return std::make_unique<JsonReporter>(tool);
  return std::make_unique<TextReporter>(tool);
}

}  // namespace ptztools
