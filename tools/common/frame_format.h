// The text and JSON forms of decoded frames, as both tools print them.
#ifndef TOOLS_COMMON_FRAME_FORMAT_H
#define TOOLS_COMMON_FRAME_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/frame_decoder.h"

namespace ptztools {

// "FF 01 00 04 31 31 67"
std::string hexBytes(const uint8_t* bytes, std::size_t count);

// "pan left 49", "pan left 49, tilt up 49", "stop", "go to preset 5", "clear auxiliary 1".
std::string describeAction(const DecodedFrame& frame);

// "address 1: pan left 49"
std::string describeFrame(const DecodedFrame& frame);

// A short name for the action, for scripts: the host's command names where one fits ("left",
// "up-left", "stop", "iris-open", "goto", "set-preset", "clear-aux"), "motion" for a mixture.
std::string actionName(const DecodedFrame& frame);

// The frame's fields as JSON members without braces, so callers can add their own:
//   "address":1,"hex":"FF 01 00 04 31 31 67","action":"pan-left","text":"pan left 49",...
std::string jsonFields(const DecodedFrame& frame);

}  // namespace ptztools

#endif
