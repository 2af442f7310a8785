/*
 * Fills help text to a fixed width and renders the command list as text or JSON. Both forms walk
 * commandList(), so they list the same commands in the same order. helpEntry() writes the term and
 * passes helpParagraph() the column it stopped at, so that the text continues on that line.
 */
#include "core/help_text.h"

#include <algorithm>

#include "core/commands.h"
#include "core/report.h"

namespace ptztools {

std::string helpParagraph(std::string_view text, std::size_t indent, std::size_t first) {
  std::string out;
  std::size_t column = first;
  bool wordOnLine = false;
  std::size_t at = 0;
  while (at < text.size()) {
    // With no space left, find() gives npos and min() turns it into the text's end; at then passes
    // the end and the loop stops.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    // A word longer than the line is kept whole, because only a line that already has a word is
    // broken.
    if (wordOnLine && column + 1 + word.size() > kHelpColumns) {
      out += '\n';
      column = 0;
      wordOnLine = false;
    }
    if (!wordOnLine && column < indent) {
      out.append(indent - column, ' ');
      column = indent;
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    wordOnLine = true;
  }
  return out + "\n";
}

std::string helpEntry(std::string_view term, std::string_view text, std::size_t textColumn) {
  std::string out = "  " + std::string(term);
  // A term that reaches the text's column gets its text on the next line.
  if (out.size() + 1 > textColumn) out += "\n";
  // With textColumn 29, a term of 26 characters ends at column 28 and keeps its text beside it;
  // one of 27 does not.
  const std::size_t column = out.back() == '\n' ? 0 : out.size();
  return out + helpParagraph(text, textColumn, column);
}

std::string commandHelpText() {
  std::string text = "Commands:\n";
  for (const CommandDescription& entry : commandList())
    text += helpEntry(entry.syntax, entry.help, kCommandHelpColumn);
  return text;
}

std::string commandHelpJson() {
  std::string json = "[";
  for (const CommandDescription& entry : commandList()) {
    if (json.size() > 1) json += ",";
    json +=
        "{\"command\":" + jsonString(entry.syntax) + ",\"help\":" + jsonString(entry.help) + "}";
  }
  return json + "]";
}

}  // namespace ptztools
