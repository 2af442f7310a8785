// A stand-in page until the control page's files are built in: it names the API.
#include "web_assets.h"

namespace ptzgate {

const WebAsset* findWebAsset(std::string_view path) {
  static const WebAsset index{
      "/", "text/html; charset=utf-8",
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>ptzgate</title></head><body>"
      "<h1>ptzgate</h1><p>The cameras: <a href=\"/api/v1/cameras\">/api/v1/cameras</a>.</p>"
      "</body></html>\n"};
  return path == "/" || path == "/index.html" ? &index : nullptr;
}

}  // namespace ptzgate
