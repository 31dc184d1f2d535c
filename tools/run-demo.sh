#!/usr/bin/env bash
# Builds tavik for Linux and shows it at work, safely: the real program runs in a private
# mount namespace whose /etc is a scratch directory (so "/etc/hosts" is a demo file) and in
# a network namespace that has nothing but loopback. The machine's own hosts file and
# network are never used. Run as root on Debian.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${TAVIK_BUILD_DIR:-build}
tools/install-deps.sh
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tavik

demo=$(mktemp -d /tmp/tavik-demo.XXXXXX)
trap 'rm -rf "$demo"' EXIT
mkdir "$demo/bin" "$demo/etc"
# A copy of the program: its lock file and short-lived backups go beside it.
cp "$build/tavik" "$demo/bin/tavik"
cat >"$demo/etc/hosts" <<'HOSTS'
127.0.0.1	localhost
::1	localhost ip6-localhost ip6-loopback
# zoHostwarden <<-> START CONFIG
93.184.215.14	www.example.com
93.184.215.15	www.example.com
10.20.30.40	intranet.example.local
# zoHostwarden <->> END CONFIG
192.168.1.1	router.home
HOSTS

# sandboxed COMMAND...: runs COMMAND with the demo /etc and only a loopback network.
sandboxed() {
  unshare --mount --net --fork -- sh -c \
    'mount --bind "$1" /etc && ip link set lo up && shift && exec "$@"' sh "$demo/etc" "$@"
}

show() {
  echo
  echo "\$ $*"
  sandboxed "$@" || echo "(exit status $?)"
}

show cat /etc/hosts
show "$demo/bin/tavik"
show "$demo/bin/tavik" delete -host www.example.com,nothing.example.com
show cat /etc/hosts
show "$demo/bin/tavik" delete all
show cat /etc/hosts
