// The files of the control page, built into the program.
#ifndef TOOLS_PTZGATE_WEB_ASSETS_H
#define TOOLS_PTZGATE_WEB_ASSETS_H

#include <string_view>

namespace ptzgate {

struct WebAsset {
  std::string_view path;
  std::string_view contentType;
  std::string_view body;
};

// "/" is the page itself; null for a path that is no file of the page.
const WebAsset* findWebAsset(std::string_view path);

}  // namespace ptzgate

#endif
