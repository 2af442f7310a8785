#!/usr/bin/env bash
# Runs every test: installs what is missing, then configures, builds and tests each workflow
# preset (POSIX Release, the sanitizers, the Windows DLLs under Wine, the fuzzers).
# Exits non-zero when any of them fails.
#
# In CI (CI=true) every build starts from a fresh configuration; elsewhere each build goes on
# from where the last run left it, so a second run only rebuilds what changed.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test || exit 1

# Builds use Ninja's default (one job per processor and two more), tests one per processor;
# the tests that must run alone say so themselves (RUN_SERIAL, RESOURCE_LOCK).
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

fresh=()
[[ ${CI:-} == true ]] && fresh=(--fresh)

mapfile -t presets < <(cmake --list-presets=workflow | sed -n 's/^ *"\([^"]*\)".*/\1/p')
if ((${#presets[@]} == 0)); then
  echo "test: no workflow presets found" >&2
  exit 1
fi

failed=()
passed_tests=0
failed_tests=0
mkdir -p build
for preset in "${presets[@]}"; do
  echo "=== workflow $preset"
  start=$SECONDS
  log=build/workflow-$preset.log
  # A tree made with another generator (older ones used Make) cannot go on under Ninja, nor can
  # the sub-builds inside it, which --fresh leaves as they are: it is built anew.
  cache=build/$preset/CMakeCache.txt
  if [[ -f $cache ]] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    rm -rf "build/$preset"
  fi
  cmake --workflow --preset "$preset" "${fresh[@]}" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  # ctest's summary: "100% tests passed, 0 tests failed out of 213"
  if summary=$(grep -E 'tests failed out of [0-9]+' "$log" | tail -n 1); then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")
    passed_tests=$((passed_tests + total - bad))
    failed_tests=$((failed_tests + bad))
  fi
  if ((status == 0)); then
    echo "=== workflow $preset: ok ($((SECONDS - start)) s)"
  else
    echo "=== workflow $preset: FAILED ($((SECONDS - start)) s)"
    failed+=("$preset")
  fi
done

rm -rf build/package

# The Windows archive from the two MinGW builds: both DLLs with ptzhost.exe and ptzgate.exe
# beside each, the headers and the README for Windows.
if [[ " ${presets[*]} " == *" mingw-i686 "* && " ${presets[*]} " == *" mingw-x64 "* &&
      " ${failed[*]} " != *" mingw-"* ]]; then
  echo "=== package: Windows ZIP"
  if cpack --config cmake/CPackWindows.cmake -B build/package; then
    listing=$(cmake -E tar tf build/package/PelcoD_Brastok-*-windows.zip)
    for entry in x86/PelcoD_Brastok.dll x86/ptzhost.exe x86/ptzgate.exe \
                 x64/PelcoD_Brastok.dll x64/ptzhost.exe x64/ptzgate.exe PelcoD_Brastok.h pelcod_wire.h README.txt; do
      grep -qx "$entry" <<<"$listing" || { echo "package: $entry missing"; failed+=(package); }
    done
  else
    failed+=(package)
  fi
fi

# The Debian package from the linux build; the linux workflow's install.debian_package test has
# already made one like it and checked it, this one is left in build/package for use.
if [[ " ${presets[*]} " == *" linux "* && " ${failed[*]} " != *" linux "* ]]; then
  echo "=== package: Debian"
  if cpack --preset deb >build/package-deb.log 2>&1; then
    ls build/package/*.deb
  else
    cat build/package-deb.log
    failed+=(package)
  fi
fi

echo "workflows: ${presets[*]}${failed[*]:+ (failed: ${failed[*]})}"
echo "tests: $passed_tests passed, $failed_tests failed"
((${#failed[@]} == 0))
