// The Windows console does not feed the keyboard mode yet. Until it does, standard input never
// counts as its terminal, so that the line mode is chosen and --keys is refused with a clear
// message; nothing here is ever started. A console front end would hand the console's
// virtual-terminal input (the same escape sequences a POSIX terminal sends) to the key decoder,
// and its key loop, sender and screen need a thread and a condition variable, which MinGW's
// win32 thread model does not have in the standard library.
#include <stdexcept>

#include "ptzhost/keyboard/keyboard_mode.h"
#include "ptzhost/keyboard/terminal.h"

namespace ptzhost {

bool standardInputIsTerminal() { return false; }

void RawTerminal::restoreNow() {}

struct KeyboardMode::Parts {};

KeyboardMode::KeyboardMode(const Options&) {
  throw std::runtime_error("the keyboard mode needs a POSIX terminal");
}

KeyboardMode::~KeyboardMode() = default;

PacedTransport::Observer KeyboardMode::observer() { return nullptr; }

bool KeyboardMode::run(Session&, const ptztools::Interrupts&) { return false; }

}  // namespace ptzhost
