/*
 * Runs the outbox's commands on the session from a thread of its own, one after another, until the
 * outbox is closed and empty.
 */
#include "ptzhost/keyboard/camera_sender.h"

#include <exception>

namespace ptzhost {

CameraSender::CameraSender(Session& session, CommandOutbox& outbox, Done done)
    : session_(session),
      outbox_(outbox),
      done_(std::move(done)),
      thread_(&CameraSender::run, this) {}

CameraSender::~CameraSender() {
  // Closing comes first: with the outbox open, run() would wait in take() and join() would not
  // return.
  outbox_.close(false);
  join();
}

void CameraSender::join() {
  if (thread_.joinable()) thread_.join();
}

void CameraSender::run() {
  Command command;
  while (outbox_.take(command)) {
    std::string problem;
    try {
      problem = session_.execute(command);
    } catch (const std::exception& e) {
      problem = command.text + ": " + e.what();
    }
    if (done_) done_(command, problem);
  }
}

}  // namespace ptzhost
