// The thread that takes the keys' commands from the outbox and runs them on the session, so
// that the keys are read and the screen kept up while the transport waits for the line.
#ifndef TOOLS_PTZHOST_KEYBOARD_CAMERA_SENDER_H
#define TOOLS_PTZHOST_KEYBOARD_CAMERA_SENDER_H

#include <functional>
#include <string>
#include <thread>

#include "ptzhost/keyboard/command_outbox.h"
#include "ptzhost/session.h"

namespace ptzhost {

class CameraSender {
 public:
  // Called on the sender's thread after each command with what went wrong (empty: nothing).
  using Done = std::function<void(const Command& command, const std::string& problem)>;

  CameraSender(Session& session, CommandOutbox& outbox, Done done);
  // Closes the outbox, dropping what waits, and waits for the command in hand.
  ~CameraSender();
  CameraSender(const CameraSender&) = delete;
  CameraSender& operator=(const CameraSender&) = delete;

  // Waits until the outbox is closed and everything in it has been sent.
  void join();

 private:
  void run();

  Session& session_;
  CommandOutbox& outbox_;
  Done done_;
  std::thread thread_;
};

}  // namespace ptzhost

#endif
