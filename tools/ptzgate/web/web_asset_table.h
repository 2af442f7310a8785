// The table that embed_web_assets.cmake generates from the page's files.
#ifndef PTZGATE_WEB_WEB_ASSET_TABLE_H
#define PTZGATE_WEB_WEB_ASSET_TABLE_H

#include <cstddef>

#include "web_assets.h"

namespace ptzgate {

extern const WebAsset kWebAssets[];
extern const std::size_t kWebAssetCount;

}  // namespace ptzgate

#endif
