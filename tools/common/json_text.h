// JSON text for the tools' --json output.
#ifndef TOOLS_COMMON_JSON_TEXT_H
#define TOOLS_COMMON_JSON_TEXT_H

#include <string>

namespace ptztools {

// JSON string literal of `text` (quotes included). Bytes of 0x80 and above pass through.
std::string jsonString(const std::string& text);

}  // namespace ptztools

#endif
