/*
 * Turns argv into an Options in one pass that starts from the defaults; a second --device or
 * --port replaces the first. The first operand ends the pass and takes the remaining words with
 * it, as strings that are not parsed here. Rules that involve several options wait until the pass
 * is over, so the order of the options does not matter to them. Problems leave as a ParseError,
 * with no partial result.
 */
#include "ptzhost/options.h"

#include "common/argument_scanner.h"
#include "common/number_parser.h"

namespace ptzhost {

using ptztools::ArgumentScanner;
using ptztools::ParseError;
using ptztools::parseNumber;

Options parseOptions(int argc, const char* const* argv) {
  Options o;
  ArgumentScanner args(argc, argv);
  for (ArgumentScanner::Kind kind = args.next(); kind != ArgumentScanner::Kind::End;
       kind = args.next()) {
    if (kind == ArgumentScanner::Kind::Operand) {
      const bool checked = !args.optionsEnded();
      o.commands.push_back(args.word());
      for (std::string& word : args.rest()) o.commands.push_back(std::move(word));
      // "left --dry-run" would otherwise send to the device before the option is read as a
      // command and refused; after "--" every word is a command.
      for (const std::string& word : o.commands) {
        if (checked && ptztools::looksLikeOption(word)) {
          throw ParseError("options come before commands: " + ptztools::quoted(word) +
                           " (try --help)");
        }
      }
      break;
    }
    if (args.is("-d", "--device")) {
      o.device = args.value();
    } else if (args.is("-n", "--dry-run")) {
      args.noValue();
      o.dryRun = true;
    } else if (args.is("-m", "--module")) {
      o.module = args.value();
      // An empty name would later read as no --module at all, and a default module would be picked
      // without a word.
      if (o.module.empty()) throw ParseError("option --module needs a file name, not ''");
    } else if (args.is("--camera")) {
      o.camera = parseNumber(args.value(), 0, UINT64_MAX, "camera id");
    } else if (args.is("--port")) {
      // The limit is applied before the cast, so narrowing to 32 bits loses nothing.
      o.port = static_cast<uint32_t>(parseNumber(args.value(), 0, 65535, "port"));
    } else if (args.is("--address")) {
      o.address = static_cast<uint32_t>(parseNumber(args.value(), 0, 255, "address"));
    } else if (args.is("--json")) {
      args.noValue();
      o.json = true;
    } else if (args.is("-q", "--quiet")) {
      args.noValue();
      o.quiet = true;
    } else if (args.is("-h", "--help")) {
      args.noValue();
      o.help = true;
    } else if (args.is("--version")) {
      args.noValue();
      o.version = true;
    } else if (parseKeyboardOption(args, o.keyboard)) {
      // taken
    } else {
      throw ParseError("unknown option " + ptztools::quoted(args.word()) + " (try --help)");
    }
  }
  // --help and --version need no line, so they pass without a device or a dry run.
  if (!o.help && !o.version && !o.dryRun && o.device.empty()) {
    throw ParseError("give --device PATH, or --dry-run (try --help)");
  }
  if (o.dryRun && !o.device.empty()) throw ParseError("--dry-run and --device exclude each other");
  return o;
}

}  // namespace ptzhost
