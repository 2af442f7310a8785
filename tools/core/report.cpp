#include "core/report.h"

namespace ptztools {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

void writeLine(std::FILE* out, std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

Report::Report(const std::string& event) : members_("\"event\":" + jsonString(event)) {}

Report& Report::text(const std::string& text) {
  text_ = text;
  return *this;
}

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
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return json(key, text);
}

Report& Report::boolean(const std::string& key, bool value) {
  return json(key, value ? "true" : "false");
}

Report& Report::null(const std::string& key) { return json(key, "null"); }

Report& Report::members(const std::string& members) {
  if (!members.empty()) members_ += "," + members;
  return *this;
}

std::string Report::jsonForm() const { return "{" + members_ + "}"; }

void Reporter::problem(const std::string& message) const {
  writeLine(stderr, tool_ + ": " + message);
}

void TextReporter::report(const Report& report) {
  if (!report.textForm().empty()) writeLine(stdout, report.textForm());
}

void JsonReporter::report(const Report& report) { writeLine(stdout, report.jsonForm()); }

std::unique_ptr<Reporter> makeReporter(const std::string& tool, bool json) {
  if (json) return std::make_unique<JsonReporter>(tool);
  return std::make_unique<TextReporter>(tool);
}

}  // namespace ptztools
