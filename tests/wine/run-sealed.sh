#!/usr/bin/env bash
# Runs a Windows program under wine, sealed: in a private network namespace that has only
# loopback, with a wineserver of its own (a tmpfs over /tmp/.wine-<uid> in a private mount
# namespace, so that no wineserver of the host is reused) and a scratch wine prefix.
#
#   run-sealed.sh [--prefix DIR] program.exe [args...]
#       Runs wine on the program and passes its exit status through.
#   run-sealed.sh [--prefix DIR] --exec command [args...]
#       Runs any command inside the same sandbox, with WINE naming the wine loader and
#       WINEPREFIX set; for test drivers that start wine many times.
#
# Without --prefix every run gets a fresh copy of a booted prefix, removed afterwards, so
# that concurrent runs never share a live prefix. With --prefix DIR the caller owns DIR: it
# is filled from the booted prefix when it is empty and kept afterwards.
#
# The booted prefix is made once per wine version under TAVIK_WINE_CACHE (default
# /tmp/tavik-wine-cache-<uid>) by "wineboot --init", sealed the same way.
set -euo pipefail

wine=${TAVIK_WINE:-/usr/lib/wine/wine64}
wineserver=${TAVIK_WINESERVER:-$(dirname "$wine")/wineserver}
uid=$(id -u)
cache_root=${TAVIK_WINE_CACHE:-/tmp/tavik-wine-cache-$uid}

prefix=""
mode="wine"
while [[ $# -gt 0 ]]; do
  case $1 in
    --prefix) prefix=$2; shift 2 ;;
    --exec) mode="exec"; shift; break ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [[ $# -lt 1 ]]; then
  echo "usage: run-sealed.sh [--prefix DIR] program.exe [args...]" >&2
  echo "       run-sealed.sh [--prefix DIR] --exec command [args...]" >&2
  exit 2
fi

# No program under test reads standard input; CI may start us with none at all.
exec </dev/null

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINE=$wine
export WINESERVER=$wineserver

# sealed PREFIX COMMAND...: runs COMMAND in new network, mount and pid namespaces. The pid
# namespace ends every process started inside (the wineserver too) when COMMAND ends.
sealed() {
  local pfx=$1
  shift
  WINEPREFIX=$pfx unshare --net --mount --pid --fork --mount-proc --kill-child -- \
    bash -c '
      set -e
      ip link set lo up
      mkdir -p -m 700 "/tmp/.wine-$(id -u)"
      mount -t tmpfs -o mode=700 tavik-wine "/tmp/.wine-$(id -u)"
      # This wine keeps its server socket in $TMPDIR/wine-XXXXXX: keep that inside the
      # prefix, so that it goes with it and no socket is left in the machine'"'"'s /tmp.
      export TMPDIR="$WINEPREFIX/.tmp"
      mkdir -p -m 700 "$TMPDIR"
      set +e
      "$@"
    ' sealed "$@"
}

version=$("$wine" --version 2>/dev/null | tr -c 'A-Za-z0-9.\n' '_')
booted="$cache_root/prefix-$version"

boot_prefix() {
  [[ -f $booted/.booted ]] && return 0
  mkdir -p "$cache_root"
  # One boot at a time; concurrent runs wait for it and then reuse the result.
  exec 9>"$cache_root/boot.lock"
  flock 9
  if [[ ! -f $booted/.booted ]]; then
    local fresh
    fresh=$(mktemp -d "$cache_root/boot.XXXXXX")
    # wineserver -w waits until the server has saved the registry and ended.
    if ! sealed "$fresh" bash -c '"$WINE" wineboot --init && "$WINESERVER" -w' \
      >"$cache_root/boot.log" 2>&1; then
      echo "run-sealed.sh: wineboot failed, see $cache_root/boot.log" >&2
      rm -rf "$fresh"
      exit 125
    fi
    touch "$fresh/.booted"
    rm -rf "$booted"
    mv "$fresh" "$booted"
  fi
  flock -u 9
  exec 9>&-
}

boot_prefix

owned=""
if [[ -z $prefix ]]; then
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/tavik-wine-run.XXXXXX")
  owned=$prefix
fi
cleanup() { if [[ -n $owned ]]; then rm -rf "$owned"; fi; }
trap cleanup EXIT
mkdir -p "$prefix"
if [[ ! -e $prefix/system.reg ]]; then
  cp -a "$booted/." "$prefix/"
  rm -f "$prefix/.booted"
fi
prefix=$(cd "$prefix" && pwd)

status=0
if [[ $mode == exec ]]; then
  sealed "$prefix" "$@" || status=$?
else
  sealed "$prefix" "$wine" "$@" || status=$?
fi
exit "$status"
