/*
 * Drives both what the keys do and what the user is told about them from one table, kBindings.
 * entries() expands it once into single keys with ready-made actions, which actionFor() searches;
 * keyHelpText() and keySummary() walk the same table and merge rows by description or by heading.
 * A new row therefore reaches the lookup and both texts together, and its position sets where it
 * appears in them.
 */
#include "ptzhost/keyboard/key_map.h"

#include <cstdio>

namespace ptzhost {
namespace {

using Kind = KeyAction::Kind;

// A row of kind Camera must set command to a word the parser accepts, because entries() builds a
// string from it and takes the first parsed result. Other kinds may leave it null.
struct Binding {
  Key key;
  const char* name;     // in the full help
  const char* summary;  // in the one-line summary ("arrows" for all four)
  const char* group;    // the summary's heading
  Kind kind;
  const char* command = nullptr;  // Camera: the host's command word
  // Zero stands for a single key.
  char through = 0;               // the binding covers the characters from key's up to this one
};

Key character(char c) { return Key{KeyCode::Character, c}; }
// The character has to be 0, as the decoder leaves it for such keys: Key's equality compares both
// fields.
Key code(KeyCode c) { return Key{c, 0}; }

// The summary follows the table's order: the arrows and the keypad first, then the laptop block
// row by row.
// clang-format off
const Binding kBindings[] = {
    {code(KeyCode::Up),       "Up",    "arrows", "move", Kind::Camera, "up"},
    {code(KeyCode::Down),     "Down",  "arrows", "move", Kind::Camera, "down"},
    {code(KeyCode::Left),     "Left",  "arrows", "move", Kind::Camera, "left"},
    {code(KeyCode::Right),    "Right", "arrows", "move", Kind::Camera, "right"},
    {code(KeyCode::Home),     "Home",  "keypad", "move", Kind::Camera, "up-left"},
    {code(KeyCode::PageUp),   "PgUp",  "keypad", "move", Kind::Camera, "up-right"},
    {code(KeyCode::End),      "End",   "keypad", "move", Kind::Camera, "down-left"},
    {code(KeyCode::PageDown), "PgDn",  "keypad", "move", Kind::Camera, "down-right"},
    {character('u'), "u", "u", "move", Kind::Camera, "up-left"},
    {character('i'), "i", "i", "move", Kind::Camera, "up"},
    {character('o'), "o", "o", "move", Kind::Camera, "up-right"},
    {character('j'), "j", "j", "move", Kind::Camera, "left"},
    {character('l'), "l", "l", "move", Kind::Camera, "right"},
    {character('m'), "m", "m", "move", Kind::Camera, "down-left"},
    {character(','), ",", ",", "move", Kind::Camera, "down"},
    {character('.'), ".", ".", "move", Kind::Camera, "down-right"},
    {character(' '), "space", "space", "stop", Kind::Camera, "stop"},
    {character('k'), "k", "k", "stop", Kind::Camera, "stop"},
    {code(KeyCode::Center), "keypad-5", "keypad", "stop", Kind::Camera, "stop"},
    {character('+'), "+", "+", "zoom", Kind::Camera, "zoom-tele"},
    {character('='), "=", "=", "zoom", Kind::Camera, "zoom-tele"},
    {character('-'), "-", "-", "zoom", Kind::Camera, "zoom-wide"},
    {character('['), "[", "[", "focus", Kind::Camera, "focus-near"},
    {character(']'), "]", "]", "focus", Kind::Camera, "focus-far"},
    {character('{'), "{", "{", "iris", Kind::Camera, "iris-close"},
    {character('}'), "}", "}", "iris", Kind::Camera, "iris-open"},
    {character('0'), "0-9", "0-9", "go to", Kind::Preset, nullptr, '9'},
    {character('p'), "p 0-9", "p 0-9", "set", Kind::SetPresetPrompt},
    {code(KeyCode::Escape), "Esc", "Esc", "set", Kind::Cancel},
    {character('<'), "<", "<", "speed", Kind::SpeedDown},
    {character('s'), "s", "s", "speed", Kind::SpeedDown},
    {character('>'), ">", ">", "speed", Kind::SpeedUp},
    {character('S'), "S", "S", "speed", Kind::SpeedUp},
    {character('t'), "t", "t", "tour", Kind::StartTour},
    {character('T'), "T", "T", "tour", Kind::Camera, "tour-stop"},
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

// Built on the first call and kept until the program ends, so references to its actions stay
// valid. The commands are parsed once here, not at each key press.
const std::vector<Entry>& entries() {
  static const std::vector<Entry> all = [] {
    std::vector<Entry> list;
    for (const Binding& b : kBindings) {
      // The row for '0' runs through '9' and gives ten entries, presets 0 to 9. A key without a
      // character has 0 here, so the test at the loop's end stops it after one entry.
      const char last = b.through != 0 ? b.through : b.key.character;
      for (Key key = b.key;; ++key.character) {
        KeyAction action;
        action.kind = b.kind;
        if (b.kind == Kind::Camera) action.command = parseCommands({b.command}).front();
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
    case Kind::Camera:
      for (const CommandDescription& c : commandList()) {
        // The syntax must equal the command word exactly. find_first_of() looks for either
        // character, a parenthesis or a line break; with neither, substr() takes the whole help.
        if (c.syntax == b.command) return c.help.substr(0, c.help.find_first_of("(\n"));
      }
      // Without a match in the list, the bare command word serves as the description.
      return b.command;
    case Kind::Preset:
      return "go to preset 0..9";
    case Kind::SetPresetPrompt:
      return "store the current position as preset 0..9";
    case Kind::Cancel:
      return "forget a p";
    case Kind::SpeedDown:
      return "pan and tilt one step slower (stored for the camera)";
    case Kind::SpeedUp:
      return "pan and tilt one step faster (stored for the camera)";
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
  // The blanks on both sides make only whole words match: "o" is still added to a list that holds
  // "arrows", while the second arrow key's "arrows" is not.
  const std::string padded = " " + list + " ";
  if (padded.find(" " + word + " ") != std::string::npos) return;
  if (!list.empty()) list += " ";
  list += word;
}

// Joins `words` under `headings` in first-seen order: {heading, words}.
void addToGroup(std::vector<std::pair<std::string, std::string>>& groups,
                const std::string& heading, const std::string& word) {
  // A linear search keeps the headings in first-seen order, which a sorted map would lose.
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
  // Static, because the caller receives a reference that outlives this call.
  static const KeyAction kNone;
  for (const Entry& e : entries()) {
    if (e.key == key) return e.action;
  }
  return kNone;
}

std::string keyHelpText() {
  // Actions in the order of their first key; the description tells one action from another.
  std::vector<std::pair<std::string, std::string>> actions;  // description, key names
  // Rows with equal descriptions share a line: '+' and '=' both send zoom-tele and are listed as
  // "+ =". Two different commands would merge as well if their help read the same up to the cut.
  for (const Binding& b : kBindings) addToGroup(actions, descriptionOf(b), b.name);
  std::string text;
  char line[160];
  for (const auto& action : actions) {
    // Trailing blanks of a cut description go too.
    std::string what = action.first;
    while (!what.empty() && what.back() == ' ') what.pop_back();
    // The names are padded to 18 characters but not cut. At that width 137 characters remain for
    // the description; anything longer loses its end, newline included, to snprintf()'s limit.
    std::snprintf(line, sizeof line, "  %-18s %s\n", action.second.c_str(), what.c_str());
    text += line;
  }
  return text;
}

std::string keySummary() {
  std::vector<std::pair<std::string, std::string>> groups;  // heading, keys
  // The stop rows give "stop: space k keypad". "keypad" stands under "move" too, since repeats are
  // dropped only within one heading.
  for (const Binding& b : kBindings) addToGroup(groups, b.group, b.summary);
  std::string text;
  for (const auto& group : groups) {
    if (!text.empty()) text += "  ";
    text += group.first + ": " + group.second;
  }
  return text;
}

}  // namespace ptzhost
