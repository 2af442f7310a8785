/*
 * Runs the loop that turns typed bytes into keys, keys into actions and actions into commands,
 * which go through the outbox to a sender thread. The screen outlives the loop and is shared with
 * the sender's callback and the transport's observer. Leaving has a fixed order: close the outbox,
 * join the sender, let go of the session's speed, shut the session down, end the status line and,
 * last, restore the terminal.
 */
#include "ptzhost/keyboard/keyboard_mode.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "ptzhost/keyboard/camera_sender.h"
#include "ptzhost/keyboard/command_outbox.h"
#include "ptzhost/keyboard/key_controller.h"
#include "ptzhost/keyboard/key_decoder.h"
#include "ptzhost/keyboard/key_map.h"
#include "ptzhost/keyboard/keyboard_options.h"
#include "ptzhost/keyboard/keyboard_screen.h"
#include "ptzhost/keyboard/terminal.h"
#include "ptzhost/settings_check.h"

namespace ptzhost {
namespace {

const char kPresetPrompt[] = "set preset: press 0\u20139";

// An empty deadline means "no limit" and must not win. std::min on the optionals themselves would
// pick it, since an empty optional compares less than any value.
std::optional<KeyTime> earliest(std::optional<KeyTime> a, std::optional<KeyTime> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

struct KeyboardMode::Parts {
  explicit Parts(const Options& options)
      : options(options.keyboard),
        screen(writeTerminal, terminalColumns, options.camera, options.address) {}
  const KeyboardOptions options;
  KeyboardScreen screen;
};

KeyboardMode::KeyboardMode(const Options& options) : parts_(std::make_unique<Parts>(options)) {
  parts_->screen.setLatch(parts_->options.latch);
  parts_->screen.setTourGiven(parts_->options.tour.has_value());
}

// Defined here, where Parts is complete, because the unique_ptr has to delete it.
KeyboardMode::~KeyboardMode() = default;

// The returned function refers to the screen inside parts_, so this object must outlive every use
// of it.
PacedTransport::Observer KeyboardMode::observer() {
  KeyboardScreen& screen = parts_->screen;
  return [&screen](const SentFrame& sent) { screen.frameSent(sent); };
}

bool KeyboardMode::run(Session& session, const ptztools::Interrupts& interrupts) {
  const KeyboardOptions& options = parts_->options;
  KeyboardScreen& screen = parts_->screen;
  RawTerminal terminal;  // first in, last out: restored after everything else here
  screen.setSpeedSource([&session] { return session.speed(); });

  // A speed key steps from the speed asked for last while that is still on its way, so that two
  // quick presses make two steps.
  std::atomic<int> speedsOnTheirWay{0};
  PanTilt speedAsked;
  // With the session at 50/50 and a request for 60/60 still pending, this gives 60/60, so the next
  // step up starts there and not at 50 again.
  auto speedBase = [&] {
    return speedsOnTheirWay.load() > 0 ? speedAsked : PanTilt::fromWord(session.speed());
  };

  CommandOutbox outbox;
  bool quit = false;
  {
    bool settingsChecked = false;  // the sender's own
    CameraSender sender(session, outbox, [&](const Command& command, const std::string& problem) {
      screen.commandDone(command, problem);
      if (command.code != PTZ_SET_SPEED) return;
      --speedsOnTheirWay;
      // The module cannot say that it failed to store the speed; the host looks, once.
      if (!settingsChecked) {
        settingsChecked = true;
        const std::string warning = settingsFileWarning();
        if (!warning.empty()) screen.problem("warning: " + warning);
      }
    });
    screen.begin(keySummary());

    const KeyController::Mode mode =
        options.latch ? KeyController::Mode::Latch : KeyController::Mode::Hold;
    KeyController controller(mode, options.times, options.tour);
    KeyDecoder decoder;
    TerminalInput input(interrupts);
    std::string notice;
    std::vector<uint8_t> bytes;
    std::vector<Key> keys;

    auto carryOut = [&](const KeyController::Result& result) {
      for (const Command& command : result.commands) {
        if (command.code == PTZ_SET_SPEED) {
          speedAsked = {command.bytes[0], command.bytes[1]};
          ++speedsOnTheirWay;
        }
        outbox.post(command);
      }
      if (result.help) screen.showHelp("Keys:\n" + keyHelpText());
      if (result.quit) quit = true;
    };

    while (!quit && !screen.outputFailed()) {
      bytes.clear();
      keys.clear();
      // With no deadline on either side the read waits without limit; otherwise it returns in time
      // for the decoder or the controller to act without a new byte.
      const TerminalInput::Result got =
          input.read(bytes, earliest(decoder.deadline(), controller.deadline()));
      if (got == TerminalInput::Result::Interrupted || got == TerminalInput::Result::Ended) break;
      const KeyTime now = KeyClock::now();
      if (got == TerminalInput::Result::Bytes) {
        decoder.feed(bytes.data(), bytes.size(), now, keys);
      } else {
        decoder.expire(now, keys);
      }
      for (const Key& key : keys) {
        // One read can bring several keys, so the base speed is taken anew for each: an earlier
        // key in the batch may just have asked for another speed.
        const KeyController::Result result = controller.press(actionFor(key), now, speedBase());
        notice = result.notice;
        carryOut(result);
        if (quit) break;
      }
      // Runs on each pass, after a timeout as well as after keys, and also once more after a quit
      // key, before the outbox is closed.
      carryOut(controller.tick(now));
      // The prompt hides the notice while a digit is awaited. A timeout without keys leaves the
      // last notice standing.
      screen.setMessage(controller.presetPrompt() ? kPresetPrompt : notice);
    }
    // What the user typed before q still goes out; after a signal the shutdown's stop is all.
    outbox.close(quit);
    sender.join();
  }
  screen.setSpeedSource(nullptr);  // the driver goes in the shutdown
  session.shutdown();
  screen.end();
  return !screen.outputFailed();
}

}  // namespace ptzhost
