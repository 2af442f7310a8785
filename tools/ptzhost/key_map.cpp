#include "ptzhost/key_map.h"

#include <string>
#include <utility>
#include <vector>

#include "core/help_text.h"

namespace ptzhost {

using ptztools::Command;

namespace {

using Kind = KeyAction::Kind;

struct Binding {
  Key key;
  const char* name;     // in the full help
  const char* summary;  // in the one-line summary ("arrows" for all four)
  const char* group;    // the summary's heading
  Kind kind;
  int32_t code = 0;  // Camera: the module's command code
  char through = 0;  // the binding covers the characters from key's up to this one
};

Key character(char c) { return Key{KeyCode::Character, c}; }
Key code(KeyCode c) { return Key{c, 0}; }

// The summary follows the table's order: the arrows and the keypad first, then the laptop block
// row by row.
// clang-format off
const Binding kBindings[] = {
    {code(KeyCode::Up),       "Up",    "arrows", "move", Kind::Camera, PTZ_UP},
    {code(KeyCode::Down),     "Down",  "arrows", "move", Kind::Camera, PTZ_DOWN},
    {code(KeyCode::Left),     "Left",  "arrows", "move", Kind::Camera, PTZ_LEFT},
    {code(KeyCode::Right),    "Right", "arrows", "move", Kind::Camera, PTZ_RIGHT},
    {code(KeyCode::Home),     "Home",  "keypad", "move", Kind::Camera, PTZ_UP_LEFT},
    {code(KeyCode::PageUp),   "PgUp",  "keypad", "move", Kind::Camera, PTZ_UP_RIGHT},
    {code(KeyCode::End),      "End",   "keypad", "move", Kind::Camera, PTZ_DOWN_LEFT},
    {code(KeyCode::PageDown), "PgDn",  "keypad", "move", Kind::Camera, PTZ_DOWN_RIGHT},
    {character('u'), "u", "u", "move", Kind::Camera, PTZ_UP_LEFT},
    {character('i'), "i", "i", "move", Kind::Camera, PTZ_UP},
    {character('o'), "o", "o", "move", Kind::Camera, PTZ_UP_RIGHT},
    {character('j'), "j", "j", "move", Kind::Camera, PTZ_LEFT},
    {character('l'), "l", "l", "move", Kind::Camera, PTZ_RIGHT},
    {character('m'), "m", "m", "move", Kind::Camera, PTZ_DOWN_LEFT},
    {character(','), ",", ",", "move", Kind::Camera, PTZ_DOWN},
    {character('.'), ".", ".", "move", Kind::Camera, PTZ_DOWN_RIGHT},
    {character(' '), "space", "space", "stop", Kind::Camera, PTZ_STOP},
    {character('k'), "k", "k", "stop", Kind::Camera, PTZ_STOP},
    {code(KeyCode::Center), "keypad-5", "keypad", "stop", Kind::Camera, PTZ_STOP},
    {character('+'), "+", "+", "zoom", Kind::Camera, PTZ_ZOOM_TELE},
    {character('='), "=", "=", "zoom", Kind::Camera, PTZ_ZOOM_TELE},
    {character('-'), "-", "-", "zoom", Kind::Camera, PTZ_ZOOM_WIDE},
    {character('['), "[", "[", "focus", Kind::Camera, PTZ_FOCUS_NEAR},
    {character(']'), "]", "]", "focus", Kind::Camera, PTZ_FOCUS_FAR},
    {character('{'), "{", "{", "iris", Kind::Camera, PTZ_IRIS_CLOSE},
    {character('}'), "}", "}", "iris", Kind::Camera, PTZ_IRIS_OPEN},
    {character('0'), "0-9", "0-9", "go to", Kind::Preset, 0, '9'},
    {character('p'), "p 0-9", "p 0-9", "set", Kind::SetPresetPrompt},
    {code(KeyCode::Escape), "Esc", "Esc", "set", Kind::Cancel},
    {character('<'), "<", "<", "speed", Kind::SpeedDown},
    {character('s'), "s", "s", "speed", Kind::SpeedDown},
    {character('>'), ">", ">", "speed", Kind::SpeedUp},
    {character('S'), "S", "S", "speed", Kind::SpeedUp},
    {character('t'), "t", "t", "tour", Kind::StartTour},
    {character('T'), "T", "T", "tour", Kind::Camera, PTZ_STOP_TOUR},
    {character('?'), "?", "?", "help", Kind::Help},
    {character('q'), "q", "q", "quit", Kind::Quit},
    {code(KeyCode::EndOfInput), "Ctrl-D", "Ctrl-D", "quit", Kind::Quit},
    {code(KeyCode::Interrupt), "Ctrl-C", "Ctrl-C", "quit", Kind::Quit},
};
// clang-format on

struct Entry {
  Key key;
  KeyAction action;
};

const std::vector<Entry>& entries() {
  static const std::vector<Entry> all = [] {
    std::vector<Entry> list;
    for (const Binding& b : kBindings) {
      const char last = b.through != 0 ? b.through : b.key.character;
      for (Key key = b.key;; ++key.character) {
        KeyAction action;
        action.kind = b.kind;
        if (b.kind == Kind::Camera) action.command = ptztools::controlCommand(b.code);
        if (b.kind == Kind::Preset) action.preset = static_cast<uint8_t>(key.character - '0');
        list.push_back({key, action});
        if (key.character >= last) break;
      }
    }
    return list;
  }();
  return all;
}

// What a key does, in a few words: a camera command's own help up to its first remark.
std::string descriptionOf(const Binding& b) {
  switch (b.kind) {
    case Kind::Camera: {
      const std::string help = ptztools::simpleCommand(b.code)->help;
      return help.substr(0, help.find_first_of("(\n"));
    }
    case Kind::Preset:
      return "go to preset 0..9";
    case Kind::SetPresetPrompt:
      return "store this view as preset 0..9";
    case Kind::Cancel:
      return "forget a p";
    case Kind::SpeedDown:
      return "pan and tilt one step slower";
    case Kind::SpeedUp:
      return "one step faster (the speed is stored for the camera)";
    case Kind::StartTour:
      return "start the tour given with --tour";
    case Kind::Help:
      return "show these keys";
    case Kind::Quit:
      return "stop what the keys started and quit";
    case Kind::None:
      break;
  }
  return "";
}

// Appends `word` to the blank-separated `list` unless it is there already.
void addOnce(std::string& list, const std::string& word) {
  const std::string padded = " " + list + " ";
  if (padded.find(" " + word + " ") != std::string::npos) return;
  if (!list.empty()) list += " ";
  list += word;
}

// Joins `words` under `headings` in first-seen order: {heading, words}.
void addToGroup(std::vector<std::pair<std::string, std::string>>& groups,
                const std::string& heading, const std::string& word) {
  for (auto& group : groups) {
    if (group.first == heading) {
      addOnce(group.second, word);
      return;
    }
  }
  groups.emplace_back(heading, word);
}

}  // namespace

const KeyAction& actionFor(const Key& key) {
  static const KeyAction kNone;
  Key pressed = key;
  pressed.released = false;
  for (const Entry& e : entries()) {
    if (e.key == pressed) return e.action;
  }
  return kNone;
}

std::string keyHelpText() {
  // Actions in the order of their first key, each with its keys; the description tells one
  // action from another.
  struct Group {
    std::string heading;
    std::vector<std::pair<std::string, std::string>> actions;  // description, key names
  };
  std::vector<Group> groups;
  for (const Binding& b : kBindings) {
    if (groups.empty() || groups.back().heading != b.group) groups.push_back({b.group, {}});
    std::string what = descriptionOf(b);
    while (!what.empty() && what.back() == ' ') what.pop_back();
    addToGroup(groups.back().actions, what, b.name);
  }
  // Two actions of a group to a line ("zoom in / zoom out"), so that the list fits a screen of
  // 24 lines with the status line below it.
  std::string text;
  for (const Group& group : groups) {
    const auto& actions = group.actions;
    for (std::size_t i = 0; i < actions.size(); i += 2) {
      std::string keys = actions[i].second;
      std::string what = actions[i].first;
      if (i + 1 < actions.size()) {
        keys += " / " + actions[i + 1].second;
        what += " / " + actions[i + 1].first;
      }
      text += ptztools::helpEntry(keys, what, kKeyHelpColumn);
    }
  }
  return text;
}

std::string keySummary() {
  std::vector<std::pair<std::string, std::string>> groups;  // heading, keys
  for (const Binding& b : kBindings) addToGroup(groups, b.group, b.summary);
  std::string text;
  for (const auto& group : groups) {
    if (!text.empty()) text += "  ";
    text += group.first + ": " + group.second;
  }
  return text;
}

}  // namespace ptzhost
