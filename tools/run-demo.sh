#!/usr/bin/env bash
# Builds tavik for Linux and shows it at work, safely: the real program runs inside the
# sealed DNS laboratory of the tests (tests/lab): a private mount namespace whose /etc is a
# scratch directory (so "/etc/hosts" and "/etc/resolv.conf" are the lab's own), and a network
# namespace where real DNS servers from Debian answer on loopback addresses, a gateway sits
# behind a veth pair, and the six public resolvers are unreachable. The machine's own hosts
# file and network are never used. Run as root on Debian.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The demo preset leaves the tests out, whose libraries the demo does not install, and
# builds in a directory of its own, so that the tests' build (build/) never inherits that
# setting. TAVIK_BUILD_DIR puts it elsewhere; a build directory configured before keeps its
# own settings.
build=${TAVIK_BUILD_DIR:-build-demo}
tools/install-deps.sh demo
[[ -f $build/CMakeCache.txt ]] || cmake --preset demo -B "$build" >/dev/null
cmake --build "$build" --target tavik

demo=$(mktemp -d /tmp/tavik-demo.XXXXXX)
trap 'rm -rf "$demo"' EXIT
# A copy of the program: its lock file and short-lived backups go beside it.
cp "$build/tavik" "$demo/tavik"
cat >"$demo/hosts" <<'HOSTS'
127.0.0.1	localhost
::1	localhost ip6-localhost ip6-loopback
# zoHostwarden <<-> START CONFIG
10.20.30.40	intranet.example.local
# zoHostwarden <->> END CONFIG
192.168.1.1	router.home
HOSTS

cat >"$demo/demo.sh" <<'DEMO'
show() {
  echo
  echo "\$ $*"
  "$@" || echo "(exit status $?)"
}
tavik=$DEMO_DIR/tavik
show cat /etc/hosts
show "$tavik"
show "$tavik" add -host www.lab.test -server "$LAB_UNBOUND"
show "$tavik" add -host alias.lab.test,printer.corp -verbose
show "$tavik" add -host gateway.lab.test -server gateway
show cat /etc/hosts
show "$tavik" delete -host www.lab.test,nothing.lab.test
show "$tavik" delete all
show cat /etc/hosts
DEMO

DEMO_DIR=$demo bash tests/lab/lab.sh run --gateway --hosts "$demo/hosts" -- bash "$demo/demo.sh"
