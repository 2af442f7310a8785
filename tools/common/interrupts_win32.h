// What the Windows side of Interrupts adds for Windows code of the tools: the event that the
// first interrupt sets, so that a wait of their own (WaitForMultipleObjects on an input handle
// and this) wakes for an interrupt too. Standard input on Windows is read by a thread of its own
// (script_input_win32.cpp): no wait on a pipe's handle tells when it has data.
#ifndef TOOLS_COMMON_INTERRUPTS_WIN32_H
#define TOOLS_COMMON_INTERRUPTS_WIN32_H

namespace ptztools {

// The process's interrupt event (a manual-reset event HANDLE), or null before an Interrupts has
// been made. It stays set from the first interrupt on.
void* interruptEvent();

}  // namespace ptztools

#endif
