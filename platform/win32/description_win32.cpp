// The description is string resource 1 of the module, in English, simplified and traditional
// Chinese, made by the build from the same texts the POSIX module picks from. The system's
// resource loader picks the language of the user's interface and converts the text to the ANSI
// code page, truncating to the buffer and always terminating it.
#include <windows.h>

#include "platform/description.h"
#include "platform/win32/module_handle.h"

namespace platform {

namespace {
constexpr UINT kDescriptionId = 1;
}

void loadDescription(const DescriptionTexts&, char* text, int size) {
  if (size <= 0) return;
  // LoadStringA leaves the buffer alone when the string is missing; the host still gets a string.
  text[0] = '\0';
  LoadStringA(moduleHandle(), kDescriptionId, text, size);
}

}  // namespace platform
