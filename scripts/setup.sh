#!/usr/bin/env bash
# Installs what one job needs on Debian (as root), and only what is missing:
#
#   setup.sh demo   the native compiler and CMake: enough for the module and the two tools
#   setup.sh gate   the demo's needs, plus OpenSSL, libmosquitto and pugixml (ONVIF's XML)
#                   for the gateway, ptzgate
#   setup.sh test   the gateway's needs, plus the test frameworks, pkg-config and the Debian
#                   packaging tools, clang with its fuzzing runtime, MinGW-w64 for both Windows
#                   targets, Wine (64- and 32-bit), the locale sources, groff to show the
#                   manual pages as man does, systemd's systemd-analyze to judge the
#                   gateway's unit and lintian to judge the package, the MQTT broker, its
#                   command-line clients and the openssl command (test certificates) for the
#                   gateway's MQTT tests, and for the control page's browser tests and the
#                   ONVIF client tests Node.js, npm, Chromium and the locked npm packages,
#                   and pugixml's source (Debian's source package, unpacked in third_party/)
#                   that the Windows builds compile into ptzgate.exe
#
# Each need is a command or a file that the build uses, beside the package that ships it, so a
# need already met (by whatever means) costs nothing, and apt-get update runs only when
# something is missing. Recommended packages are left out: the build uses none of them.
#
# It prints one line per step and nothing when every need is met. What apt and dpkg say goes to
# build/setup-<job>.log; when a step fails, the script prints the log's last lines and its path.
set -euo pipefail
cd "$(dirname "$0")/.."

job=${1:-}
if [[ $job != demo && $job != gate && $job != test ]]; then
  echo "usage: $0 demo|gate|test" >&2
  exit 2
fi

# A command name (looked up on PATH) or an absolute path, then its package.
demo_needs=(
  cmake cmake
  ninja ninja-build
  make make
  c++ g++
  /usr/include/boost/json.hpp libboost1.81-dev
)
gate_needs=(
  /usr/include/openssl/ssl.h libssl-dev
  /usr/include/mosquitto.h libmosquitto-dev
  /usr/include/pugixml.hpp libpugixml-dev
)
test_needs=(
  pkg-config pkg-config
  /usr/include/gtest/gtest.h libgtest-dev
  /usr/include/benchmark/benchmark.h libbenchmark-dev
  clang clang
  i686-w64-mingw32-g++-win32 g++-mingw-w64-i686-win32
  x86_64-w64-mingw32-g++-win32 g++-mingw-w64-x86-64-win32
  wine wine
  /usr/lib/wine/wine64 wine64
  /usr/lib/wine/wine wine32:i386
  /usr/share/i18n/locales/zh_CN locales
  dpkg-shlibdeps dpkg-dev
  file file
  node nodejs
  npm npm
  chromium chromium
  groff groff-base
  systemd-analyze systemd
  lintian lintian
  /usr/sbin/mosquitto mosquitto
  mosquitto_sub mosquitto-clients
  /usr/bin/openssl openssl
  /usr/share/keyrings/debian-archive-keyring.gpg debian-archive-keyring
)

# A file of a source tree, then the Debian source package it is unpacked from (the upstream
# tarball, its hash checked by apt against Debian's signed index).
test_sources=(
  third_party/pugixml/src/pugixml.cpp pugixml
)

needs=("${demo_needs[@]}")
[[ $job == gate || $job == test ]] && needs+=("${gate_needs[@]}")
[[ $job == test ]] && needs+=("${test_needs[@]}")

met() {
  if [[ $1 == /* ]]; then [[ -e $1 ]]; else command -v "$1" >/dev/null; fi
}

missing=()
for ((i = 0; i < ${#needs[@]}; i += 2)); do
  met "${needs[i]}" || missing+=("${needs[i + 1]}")
done

# clang's fuzzing and sanitizer runtimes come in a package named after clang's major version;
# it is whichever one matches the clang that is (or is about to be) installed.
clang_runtime=""
if [[ $job == test ]] && command -v clang >/dev/null; then
  clang_runtime=libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev
  dpkg-query -W -f='${Status}' "$clang_runtime" 2>/dev/null | grep -q "install ok installed" &&
    clang_runtime=""
  [[ -n $clang_runtime ]] && missing+=("$clang_runtime")
fi

# The npm packages of the browser tests, of the ONVIF client tests and of the load benchmark's
# baseline gateway, exactly as locked, each installed again only when its lock file is newer
# than what npm last installed.
browser_packages() {
  [[ $job == test ]] || return 0
  # The script runs from the source tree's top.
  local dir
  for dir in tests/browser tests/ptzgate/onvif bench/gate/baseline; do
    if [[ ! $dir/node_modules/.package-lock.json -nt $dir/package-lock.json ]]; then
      echo "setup ($job): installing the npm packages of $dir"
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  done
}

# Each missing source tree from bookworm's deb-src index, fetched with apt-get into build/ with
# lists of its own (the system's sources are left as they are) and unpacked in place.
debian_sources() {
  [[ $job == test ]] || return 0
  local i file package folder apt_dir
  for ((i = 0; i < ${#test_sources[@]}; i += 2)); do
    file=${test_sources[i]}
    package=${test_sources[i + 1]}
    [[ -e $file ]] && continue
    folder=third_party/$package
    apt_dir=$PWD/build/debian-source
    echo "setup ($job): fetching the Debian source of $package into $folder"
    rm -rf "${apt_dir:?}/$package"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/$package"
    printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm' \
      'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' \
      >"$apt_dir/debian.sources"
    local apt_source=(apt-get -o "Dir::Etc::sourcelist=$apt_dir/debian.sources"
                      -o Dir::Etc::sourceparts=/nonexistent -o "Dir::State::Lists=$apt_dir/lists"
                      -o APT::Sandbox::User=root)
    "${apt_source[@]}" -qq update &&
      (cd "$apt_dir/$package" && "${apt_source[@]}" -qq source --download-only "$package") || {
      echo "setup ($job): failed: fetching the Debian source of $package" >&2
      exit 1
    }
    rm -rf "$folder"
    mkdir -p "$folder"
    tar -xzf "$apt_dir/$package/${package}_"*.orig.tar.gz -C "$folder" --strip-components=1
    if [[ ! -e $file ]]; then
      echo "setup ($job): the source of $package has no $file" >&2
      exit 1
    fi
  done
}

if ((${#missing[@]} == 0)); then
  browser_packages
  debian_sources
  exit 0
fi

mkdir -p build
log=$PWD/build/setup-$job.log
: >"$log"

# step DESCRIPTION COMMAND...: one line on the terminal, the command's output in the log.
step() {
  local what=$1
  shift
  echo "setup ($job): $what"
  echo "=== $what: $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    echo "setup ($job): failed: $what; the last lines of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}

# Another package manager (an automatic upgrade, a second set-up) may hold apt's locks for a
# while: wait for them rather than fail.
apt_get=(apt-get -o DPkg::Lock::Timeout=600)
export DEBIAN_FRONTEND=noninteractive

if [[ " ${missing[*]} " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  step "adding the i386 architecture (for 32-bit Wine)" dpkg --add-architecture i386
fi
step "updating the package lists" "${apt_get[@]}" update

if [[ $job == test ]] && ! command -v clang >/dev/null; then
  # The clang package depends on clang-N, which names the version to match.
  major=$(apt-cache depends clang | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  if [[ -z $major ]]; then
    echo "setup: cannot tell which clang the package clang brings" >&2
    exit 1
  fi
  missing+=("libclang-rt-$major-dev")
fi

count="${#missing[@]} packages"
((${#missing[@]} == 1)) && count="1 package"
step "installing $count and what they depend on" \
  "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
browser_packages
debian_sources
