#!/bin/sh
# The Wine prefix of one build tree, for the Windows tests.
#   wine_prefix.sh prepare   creates it on first use (wineboot, no display needed)
#   wine_prefix.sh stop      ends its wineserver once the tests are done
# WINEPREFIX names the prefix; Mono and Gecko are not wanted (nothing here needs them, and their
# installers would ask).
set -eu
: "${WINEPREFIX:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "${1:-}" in
  prepare)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      wineboot -i
      wineserver -w
    fi
    test -f "$WINEPREFIX/system.reg"
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: $0 prepare|stop" >&2
    exit 2
    ;;
esac
