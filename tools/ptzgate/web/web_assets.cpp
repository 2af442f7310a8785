/*
 * Finds a page file by scanning the generated table in order; the first exact match wins.
 */
#include "web_assets.h"

#include "web_asset_table.h"

namespace ptzgate {

const WebAsset* findWebAsset(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (std::size_t i = 0; i < kWebAssetCount; ++i) {
    if (kWebAssets[i].path == path) return &kWebAssets[i];
  }
  return nullptr;
}

}  // namespace ptzgate
