// The tools' help texts: paragraphs filled to a terminal's width, entries of a term and its text,
// and the command list as text and as JSON.
#ifndef TOOLS_CORE_HELP_TEXT_H
#define TOOLS_CORE_HELP_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace ptztools {

// Every help text of the tools is filled to this width: it reads whole at a terminal of 80
// columns, and so does the manual page made of it, which indents it by 7 more.
constexpr std::size_t kHelpColumns = 72;
// Where the command list's texts start.
constexpr std::size_t kCommandHelpColumn = 29;
// `text` filled to kHelpColumns, its lines indented to `indent`; the first line goes on from
// `first`, the column where the caller's text left off. Ends with a newline.
std::string helpParagraph(std::string_view text, std::size_t indent = 0, std::size_t first = 0);
// "  TERM   text ..." with the text from `textColumn` on, filled; a term too long for that
// column has its text on the lines below.
std::string helpEntry(std::string_view term, std::string_view text, std::size_t textColumn);

// "Commands:" and one line (or more) per command.
std::string commandHelpText();
// [{"command":"up","help":"tilt up"},...]
std::string commandHelpJson();

}  // namespace ptztools

#endif
