/*
 * Keeps an in-memory map of preset names per camera in step with a JSON file. load() has to run
 * before seed(), which skips a camera the file already gave; the other way round, load() would
 * replace that camera's seeds. A new name goes through check() and then put(), which, like
 * remove(), changes the map first, has save() write the whole of it, and undoes the change when
 * that fails. A failed load() leaves its reason in unreadable_, and save() refuses from then on.
 */
#include "ptzgate/preset_names.h"

#include <boost/json.hpp>

#include "ptzgate/state_file.h"
#include "ptzgate/text.h"

namespace ptzgate {
namespace json = boost::json;

namespace {

// A camera id or a preset number as the file writes it: decimal digits, no sign.
std::optional<uint64_t> decimal(std::string_view text, uint64_t max) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != text.npos)
    return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so that value cannot wrap round. With max 255, the last digit of
    // "256" meets value 25 and a bound of (255 - 6) / 10 = 24, and is refused; for "255" the bound
    // is 250 / 10 = 25, and it passes.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Lets of() return a reference for a camera it does not know; the map is static, so the reference
// outlives the call.
const std::map<uint8_t, std::string>& none() {
  static const std::map<uint8_t, std::string> empty;
  return empty;
}

}  // namespace

std::string PresetNames::load() {
  unreadable_ = read();
  return unreadable_;
}

std::string PresetNames::read() {
  const StateFileRead got = readStateFile(file_, kLargestFile);
  if (!got.error.empty()) return file_ + ": " + got.error;
  // No file is no error: unreadable_ stays empty, so the first put() may create it.
  if (!got.found) return "";
  boost::system::error_code ec;
  const json::value v = json::parse(got.text, ec);
  if (ec) return file_ + ": not JSON: " + ec.message();
  const json::object* cameras = v.if_object();
  if (cameras == nullptr) return file_ + ": not a JSON object";
  // Collected apart from cameras_, so that a fault in a later entry leaves nothing of the file
  // half taken over.
  std::map<uint64_t, std::map<uint8_t, std::string>> loaded;
  for (const auto& [cameraKey, presets] : *cameras) {
    const auto camera = decimal(cameraKey, UINT64_MAX);
    const json::object* names = presets.if_object();
    if (!camera || names == nullptr)
      return file_ + ": camera " + std::string(cameraKey) + ": not a camera id with an object";
    // Makes the entry even when the object is empty: a camera written as {} still counts as held
    // by the file, and its seeds stay out.
    auto& into = loaded[*camera];
    for (const auto& [presetKey, name] : *names) {
      const auto preset = decimal(presetKey, 255);
      const json::string* text = name.if_string();
      if (!preset || text == nullptr || holdsControl(*text) || !utf8Length(*text))
        return file_ + ": camera " + std::string(cameraKey) + ": preset " + std::string(presetKey) +
               ": not a preset number with a name";
      into[static_cast<uint8_t>(*preset)] = std::string(*text);
    }
  }
  for (auto& [camera, presets] : loaded) {
    cameras_[camera] = std::move(presets);
    fromFile_[camera] = true;
  }
  return "";
}

void PresetNames::seed(uint64_t camera, uint8_t preset, const std::string& name) {
  if (fromFile_[camera]) return;
  cameras_[camera][preset] = name;
}

const std::map<uint8_t, std::string>& PresetNames::of(uint64_t camera) const {
  auto it = cameras_.find(camera);
  return it == cameras_.end() ? none() : it->second;
}

std::optional<uint8_t> PresetNames::find(uint64_t camera, std::string_view name) const {
  const std::string wanted = foldedCase(trimmed(name));
  // Unnamed presets are stored with an empty name; without this, a second one would clash with the
  // first in check().
  if (wanted.empty()) return std::nullopt;
  for (const auto& [preset, known] : of(camera)) {
    if (foldedCase(known) == wanted) return preset;
  }
  return std::nullopt;
}

PresetNames::Checked PresetNames::check(uint64_t camera, uint8_t preset,
                                        std::string_view name) const {
  Checked checked;
  const std::string_view kept = trimmed(name);
  const auto length = utf8Length(kept);
  if (!length) {
    checked.error = "a preset name must be UTF-8 text";
  } else if (holdsControl(kept)) {
    checked.error = "a preset name holds no control characters";
  } else if (*length > kLongestName) {
    // A preset may take its own name again in another case: with preset 3 called "Gate", "gate" is
    // accepted for 3 and refused for 4.
    checked.error = "a preset name has at most " + std::to_string(kLongestName) + " characters";
  } else if (const auto other = find(camera, kept); other && *other != preset) {
    checked.error =
        "preset " + std::to_string(*other) + " is already called '" + of(camera).at(*other) + "'";
  } else {
    checked.name = std::string(kept);
  }
  return checked;
}

std::string PresetNames::put(uint64_t camera, uint8_t preset, const std::string& name) {
  auto& presets = cameras_[camera];
  const auto before = presets.find(preset);
  const std::optional<std::string> old =
      before == presets.end() ? std::nullopt : std::optional<std::string>(before->second);
  const bool wasFromFile = fromFile_[camera];
  presets[preset] = name;
  fromFile_[camera] = true;
  const std::string error = save();
  if (!error.empty()) {
    if (old)
      presets[preset] = *old;
    else
      presets.erase(preset);
    fromFile_[camera] = wasFromFile;
  }
  return error;
}

std::string PresetNames::remove(uint64_t camera, uint8_t preset) {
  auto& presets = cameras_[camera];
  const auto it = presets.find(preset);
  if (it == presets.end()) return "";
  const std::string old = it->second;
  const bool wasFromFile = fromFile_[camera];
  presets.erase(it);
  // Set before save(), which skips a camera without presets unless this flag is true: when the
  // last preset goes, the file gets {} for the camera, and the seeds do not return at the next
  // start.
  fromFile_[camera] = true;
  const std::string error = save();
  if (!error.empty()) {
    presets[preset] = old;
    fromFile_[camera] = wasFromFile;
  }
  return error;
}

std::string PresetNames::save() const {
  if (!unreadable_.empty()) return "the preset names are not stored: " + unreadable_;
  json::object all;
  for (const auto& [camera, presets] : cameras_) {
    // A camera with seeds only is written too: once the file holds it, its seeds stand back.
    auto found = fromFile_.find(camera);
    if (presets.empty() && (found == fromFile_.end() || !found->second)) continue;
    json::object names;
    for (const auto& [preset, name] : presets) names[std::to_string(preset)] = name;
    all[std::to_string(camera)] = std::move(names);
  }
  const std::string error = replaceStateFile(file_, json::serialize(all) + "\n");
  return error.empty() ? "" : "the preset names are not stored: " + error;
}

}  // namespace ptzgate
