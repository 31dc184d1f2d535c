#!/usr/bin/env bash
# Installs the Debian packages that building and testing tavik need (run as root). Does
# nothing when every package is already there.
set -euo pipefail

packages=(
  # Linux build and its tests
  cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev unicode-data
  # Windows cross build, run under wine
  g++-mingw-w64-x86-64-posix wine64
  # end-to-end tests: python driver, network and mount namespaces, system-call injection
  python3 iproute2 util-linux strace
  # end-to-end tests of the hosts file's access list and extended attributes, on ext4
  acl attr e2fsprogs
  # DNS servers for the sealed resolver tests, and a packet filter that makes a send fail
  unbound knot dnsmasq-base knot-dnsutils nftables
  # fuzzing: clang 16 with its libFuzzer and sanitizer runtimes
  clang-16 libclang-rt-16-dev
  # releases (tools/release.sh) and the lint of the CI workflow
  lintian zip yamllint
  # the PE reader of tools/pe_check.py, and the shells whose completion is tested
  python3-pefile bash-completion zsh fish
  # static analysis with the checks of .clang-tidy
  clang-tidy-16
  # coverage reports (tools/coverage.sh)
  gcovr
)
# From npm: the schema check of the CI workflow. Node.js and npm come from Debian when the
# machine has no npm of its own.
npm_tools=("@action-validator/cli@0.6.0")
npm_missing() { ! command -v action-validator >/dev/null; }

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ! command -v npm >/dev/null; then
  missing+=(npm)
fi
if [[ ${#missing[@]} -eq 0 ]] && ! npm_missing; then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  npm_missing && missing+=("${npm_tools[@]}")
  echo "install-deps.sh: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi

# The DNS servers are test tools only: keep their packages from starting system services
# that would answer on the machine's own port 53.
guard=""
if [[ ! -e /usr/sbin/policy-rc.d ]]; then
  guard=/usr/sbin/policy-rc.d
  printf '#!/bin/sh\nexit 101\n' >"$guard"
  chmod 755 "$guard"
  trap 'rm -f "$guard"' EXIT
fi

export DEBIAN_FRONTEND=noninteractive
if [[ ${#missing[@]} -gt 0 ]]; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
if npm_missing; then
  npm install --global --no-audit --no-fund "${npm_tools[@]}"
fi
