// What a tool tells its user, in the form chosen at start: lines of text for a person, or one
// JSON object per line for a script.
//
// The tool builds each Report once, with both forms side by side: the event's fields (the JSON
// form, in order) and its text. A Reporter prints one of the two, so no branch of the tool asks
// which form is wanted. Problems go to standard error as text in either form
// ("ptzhost: cannot open /dev/ttyS0: ..."), where a script looks for them.
#ifndef TOOLS_CORE_REPORT_H
#define TOOLS_CORE_REPORT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace ptztools {

// JSON string literal of `text` (quotes included), which is in the user's encoding: the literal
// is UTF-8 whatever that is, with control characters (C0, DEL, C1) escaped.
std::string jsonString(const std::string& text);

class Report {
 public:
  // The JSON form starts with "event":<event>.
  explicit Report(const std::string& event);

  // The text form: one or more lines, printed as given with a newline added. A report without
  // text prints nothing in text form.
  Report& text(const std::string& text);

  // JSON members, in the order they are added.
  Report& string(const std::string& key, const std::string& value);
  Report& integer(const std::string& key, long long value);
  Report& unsignedInteger(const std::string& key, unsigned long long value);
  Report& fixed(const std::string& key, double value, int decimals);  // "t":1.250000
  Report& boolean(const std::string& key, bool value);
  Report& null(const std::string& key);
  // A value already in JSON (an object, an array).
  Report& json(const std::string& key, const std::string& value);
  // Members already in JSON, without braces: "a":1,"b":"x".
  Report& members(const std::string& members);

  const std::string& textForm() const { return text_; }
  std::string jsonForm() const;  // {"event":...,...}

 private:
  std::string text_;
  std::string members_;
};

class Reporter {
 public:
  // `tool` prefixes the problem lines: "<tool>: <message>".
  explicit Reporter(std::string tool) : tool_(std::move(tool)) {}
  virtual ~Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Prints the report on standard output and flushes it, so that a reader sees each event as it
  // happens. Safe from several threads: each report is written in one piece.
  virtual void report(const Report& report) = 0;

  // One line on standard error: "<tool>: <message>".
  void problem(const std::string& message) const;

 private:
  std::string tool_;
};

class TextReporter : public Reporter {
 public:
  using Reporter::Reporter;
  void report(const Report& report) override;
};

class JsonReporter : public Reporter {
 public:
  using Reporter::Reporter;
  void report(const Report& report) override;
};

std::unique_ptr<Reporter> makeReporter(const std::string& tool, bool json);

// One line on standard error, "<tool>: <message>", for a caller without a reporter.
void reportProblem(const std::string& tool, const std::string& message);

}  // namespace ptztools

#endif
