// The embedded page: what a request path finds, with which content type, and that the bytes
// are the files' own.
#include "web_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string fileBytes(const std::string& name) {
  std::ifstream in(std::string(PTZGATE_WEB_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WebAssets, EachPageFileIsServedByteForByteWithItsType) {
  struct Case {
    const char* path;
    const char* file;
    const char* contentType;
  };
  const Case cases[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/index.html", "index.html", "text/html; charset=utf-8"},
      {"/main.js", "main.js", "text/javascript; charset=utf-8"},
      {"/inputs.js", "inputs.js", "text/javascript; charset=utf-8"},
      {"/style.css", "style.css", "text/css; charset=utf-8"},
      {"/icon.svg", "icon.svg", "image/svg+xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ptzgate::WebAsset* asset = ptzgate::findWebAsset(c.path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->contentType, c.contentType);
    const std::string onDisk = fileBytes(c.file);
    ASSERT_FALSE(onDisk.empty());
    EXPECT_EQ(asset->body, onDisk);
  }
}

TEST(WebAssets, NothingButThePageFilesIsFound) {
  const char* const paths[] = {
      "",                 // no path at all
      "index.html",       // not a request path
      "/nothing.js",      // no such file
      "/index.html?x=1",  // the caller strips the query
      "/INDEX.HTML",      // names are exact
      "/../index.html",   // no way out of the page's folder, and no normalising either
      "//index.html",
      "/CMakeLists.txt",  // the build's own files are not part of the page
      "/web_assets.h",
      "/embed_web_assets.cmake",
  };
  for (const char* path : paths) {
    EXPECT_EQ(ptzgate::findWebAsset(path), nullptr) << path;
  }
  // A path with a NUL in it is not the file whose name it starts with.
  EXPECT_EQ(ptzgate::findWebAsset(std::string_view("/index.html\0", 12)), nullptr);
}

}  // namespace
