#include "ptzhost/options.h"

#include "common/argument_scanner.h"
#include "common/number_parser.h"

namespace ptzhost {

using ptztools::ArgumentScanner;
using ptztools::ParseError;
using ptztools::parseNumber;

Options parseOptions(int argc, const char* const* argv, const std::string& defaultModule) {
  Options o;
  o.module = defaultModule;
  ArgumentScanner args(argc, argv);
  for (ArgumentScanner::Kind kind = args.next(); kind != ArgumentScanner::Kind::End;
       kind = args.next()) {
    if (kind == ArgumentScanner::Kind::Operand) {
      o.commands.push_back(args.word());
      for (std::string& word : args.rest()) o.commands.push_back(std::move(word));
      break;
    }
    if (args.is("-d", "--device")) {
      o.device = args.value();
    } else if (args.is("-n", "--dry-run")) {
      o.dryRun = true;
    } else if (args.is("-m", "--module")) {
      o.module = args.value();
    } else if (args.is("--camera")) {
      o.camera = parseNumber(args.value(), 0, UINT64_MAX, "camera id");
    } else if (args.is("--port")) {
      o.port = static_cast<uint32_t>(parseNumber(args.value(), 0, 65535, "port"));
    } else if (args.is("--address")) {
      o.address = static_cast<uint32_t>(parseNumber(args.value(), 0, 255, "address"));
    } else if (args.is("--json")) {
      o.json = true;
    } else if (args.is("-q", "--quiet")) {
      o.quiet = true;
    } else if (args.is("-h", "--help")) {
      o.help = true;
    } else if (parseKeyboardOption(args, o.keyboard)) {
      // taken
    } else {
      throw ParseError("unknown option " + ptztools::quoted(args.word()) + " (try --help)");
    }
  }
  if (!o.help && !o.dryRun && o.device.empty()) {
    throw ParseError("give --device PATH, or --dry-run (try --help)");
  }
  if (o.dryRun && !o.device.empty()) throw ParseError("--dry-run and --device exclude each other");
  return o;
}

}  // namespace ptzhost
