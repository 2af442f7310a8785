// Checks on text that comes from outside (a request, a message, the configuration): one rule
// for what counts as a control character, and characters counted as a person sees them.
#ifndef TOOLS_PTZGATE_TEXT_H
#define TOOLS_PTZGATE_TEXT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ptzgate {

// True when `text` holds a C0 control, DEL, or a C1 control written in UTF-8 (U+0080 to
// U+009F): what a terminal or a log reader would take as a command rather than a character.
bool holdsControl(std::string_view text);

// The number of characters of `text` as UTF-8; nothing when it is not well-formed UTF-8
// (an overlong form, a surrogate, a cut sequence).
std::optional<std::size_t> utf8Length(std::string_view text);

// `text` without blanks (spaces and tabs) at either end.
std::string_view trimmed(std::string_view text);

// ASCII letters folded to lower case; other bytes as they are.
std::string foldedCase(std::string_view text);

}  // namespace ptzgate

#endif
