// Each camera's presets as people know them: number -> name, kept in the state dir's
// presets.json and written whole at every change (state_file.h), so that the names outlive a
// restart and every front end shows the same ones. A preset the gateway set without a name is
// kept too, with an empty name: it exists in the camera.
//
// Names are unique per camera ignoring case (of ASCII letters), 1 to kLongestName characters of
// UTF-8 without control characters, blanks at either end taken off. The configuration may seed
// names; a camera that the file already holds keeps what the file says (an admin's renames and
// removals stand), a camera the file does not hold yet takes the seeds.
#ifndef TOOLS_PTZGATE_PRESET_NAMES_H
#define TOOLS_PTZGATE_PRESET_NAMES_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ptzgate {

class PresetNames {
 public:
  static constexpr const char* kFile = "presets.json";
  static constexpr std::size_t kLongestName = 64;
  static constexpr std::size_t kLargestFile = 4 * 1024 * 1024;

  explicit PresetNames(std::string file = kFile) : file_(std::move(file)) {}

  // Reads the file (none yet: no names). An empty string, or what is wrong with it: the names
  // are not thrown away by writing over a file that could not be read.
  std::string load();
  // A name from the configuration (checked there).
  void seed(uint64_t camera, uint8_t preset, const std::string& name);

  // The camera's presets by number.
  const std::map<uint8_t, std::string>& of(uint64_t camera) const;
  // The preset called `name` (ignoring case), if any.
  std::optional<uint8_t> find(uint64_t camera, std::string_view name) const;

  // `name` as it would be kept (trimmed), or why it cannot be `preset`'s: empty, too long, a
  // control character, not UTF-8, another preset's name. An empty name is fine (unnamed).
  struct Checked {
    std::string name;
    std::string error;
  };
  Checked check(uint64_t camera, uint8_t preset, std::string_view name) const;

  // Records the preset with a name already checked, and writes the file. An empty string, or
  // why it could not be written (nothing is changed then).
  std::string put(uint64_t camera, uint8_t preset, const std::string& name);
  // Forgets the preset, and writes the file; as put().
  std::string remove(uint64_t camera, uint8_t preset);

 private:
  std::string read();
  std::string save() const;
  std::string file_;
  std::string unreadable_;  // why load() could not read the file: it is never written over
  std::map<uint64_t, std::map<uint8_t, std::string>> cameras_;
  std::map<uint64_t, bool> fromFile_;  // the camera's entry came from the file: seeds stand back
};

}  // namespace ptzgate

#endif
