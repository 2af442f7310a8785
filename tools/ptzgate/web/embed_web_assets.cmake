# cmake -DOUTPUT=table.cpp "-DFILES=a;b;..." -P embed_web_assets.cmake
# Writes the table of web_asset_table.h: each file's bytes as a string literal of \x escapes
# (binary-safe, and no escape can run into the next character since every byte is one), its
# path from its name and its content type from its extension.
cmake_minimum_required(VERSION 3.25)

# The content type of a file by its extension; a file of any other kind stops the build rather
# than go out as something the browser would have to guess at.
function(content_type extension out)
  set(charset "charset=utf-8")
  if(extension STREQUAL "html")
    set(type "text/html; ${charset}")
  elseif(extension STREQUAL "js")
    set(type "text/javascript; ${charset}")
  elseif(extension STREQUAL "css")
    set(type "text/css; ${charset}")
  elseif(extension STREQUAL "txt")
    set(type "text/plain; ${charset}")
  elseif(extension STREQUAL "json")
    set(type "application/json")
  elseif(extension STREQUAL "webmanifest")
    set(type "application/manifest+json")
  elseif(extension STREQUAL "svg")
    set(type "image/svg+xml")
  elseif(extension STREQUAL "png")
    set(type "image/png")
  elseif(extension STREQUAL "ico")
    set(type "image/x-icon")
  else()
    set(type "")
  endif()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

set(bodies "")
set(entries "")
set(index 0)
list(SORT FILES)
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  if(NOT name MATCHES "^[A-Za-z0-9_.-]+$")
    message(FATAL_ERROR "${file}: a page file's name is letters, digits, '.', '_' and '-' only")
  endif()
  string(REGEX MATCH "[^.]*$" extension "${name}")
  string(TOLOWER "${extension}" extension)
  content_type("${extension}" type)
  if(type STREQUAL "")
    message(FATAL_ERROR "${file}: no content type known for .${extension}; add it to ${CMAKE_CURRENT_LIST_FILE}")
  endif()

  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  # 32 bytes a line keeps the generated file readable in a diff or a debugger.
  # (CMake's expressions have no counted repeat, so the pattern spells out 32 escapes.)
  string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 32 line)
  string(REGEX REPLACE "(${line})" "\\1\"\n    \"" escaped "${escaped}")
  string(APPEND bodies "// ${name}\nconstexpr char kBody${index}[] =\n    \"${escaped}\";\n\n")
  string(APPEND entries "    {\"/${name}\", \"${type}\", std::string_view(kBody${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  message(FATAL_ERROR "no page files to embed")
endif()

set(text "// Generated from the page's files by embed_web_assets.cmake; edit those, not this.
#include \"web_asset_table.h\"

namespace ptzgate {
namespace {

${bodies}}  // namespace

const WebAsset kWebAssets[] = {
${entries}};
const std::size_t kWebAssetCount = sizeof kWebAssets / sizeof kWebAssets[0];

}  // namespace ptzgate
")
file(WRITE ${OUTPUT} "${text}")
