// The module's one-line description in the user's language and character set.
#ifndef PLATFORM_DESCRIPTION_H
#define PLATFORM_DESCRIPTION_H

namespace platform {

// Writes the description into `text`, at most `size` - 1 bytes and a terminating NUL, never
// cutting a multi-byte character in two. `size` must be at least 1.
void loadDescription(char* text, int size);

}  // namespace platform

#endif
