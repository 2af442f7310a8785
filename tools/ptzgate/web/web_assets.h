// The control page's files, compiled into the program so that ptzgate serves its page with
// nothing installed beside it.
#ifndef PTZGATE_WEB_WEB_ASSETS_H
#define PTZGATE_WEB_WEB_ASSETS_H

#include <string_view>

namespace ptzgate {

struct WebAsset {
  std::string_view path;         // "/index.html"
  std::string_view contentType;  // "text/html; charset=utf-8"
  std::string_view body;
};

// The file for a request path ("/" is the page itself), or nullptr. The path is matched
// exactly: the caller passes the target without its query, and nothing outside the page's own
// files can be named.
const WebAsset* findWebAsset(std::string_view path);

}  // namespace ptzgate

#endif
