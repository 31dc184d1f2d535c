#!/usr/bin/env bash
# Installs the Debian packages that building and testing tavik need (run as root). Does
# nothing when every package is already there.
#
#   tools/install-deps.sh [purpose...]     default: test, which is everything
#
# Each command installs only what its own purpose needs: tools/run-demo.sh the demo's,
# bench/run.sh the benchmarks', tools/release.sh a release's, the CI cross build cross's.
# tools/install-deps.sh --list [purpose...] prints the packages instead.
set -euo pipefail

# The packages of each purpose, in this one place; "@name" takes another purpose along.
declare -A purposes=(
  # the Linux program alone
  [build]="cmake ninja-build g++"
  # the Linux build's unit tests; python3 drives the tests of the real program
  [unit]="@build libgtest-dev libgmock-dev python3"
  # the sealed DNS laboratory (tests/lab): namespaces, real DNS servers and their query tool
  [lab]="python3 iproute2 util-linux unbound knot dnsmasq-base knot-dnsutils"
  # tools/run-demo.sh: the program, run in the lab
  [demo]="@build @lab"
  # the Windows program and its unit tests, cross-compiled (GoogleTest from Debian's source)
  [cross]="cmake ninja-build g++-mingw-w64-x86-64-posix googletest python3"
  # the Windows program run under sealed wine
  [wine]="wine64 util-linux"
  # bench/run.sh: the benchmark library, namespaces for the whole-process runs, GNU time
  # for the peak memory, Node.js and npm for the peer, the Windows program for its size
  [bench]="@unit @cross @wine libbenchmark-dev iproute2 util-linux time nodejs npm"
  # tools/release.sh: both programs, tavik.exe's banner under wine, lintian, the zip, the
  # PE reader of tools/pe_check.py
  [release]="@build @cross @wine lintian zip python3 python3-pefile"
  # the shells whose completion of tavik's commands is tested
  [completion]="bash-completion zsh fish"
  # end-to-end tests beyond the lab: system-call injection, a packet filter that makes a
  # send fail, the hosts file's access list and extended attributes (on ext4 too)
  [e2e]="@unit @lab strace nftables acl attr e2fsprogs"
  # fuzzing and the clang build: clang 16 with its libFuzzer and sanitizer runtimes
  [clang]="clang-16 libclang-rt-16-dev"
  # static analysis (tools/tidy.sh), coverage (tools/coverage.sh), the Unicode tables'
  # source, and the lint of the CI workflow (with action-validator from npm, below)
  [checks]="clang-tidy-16 gcovr unicode-data yamllint npm"
  # tools/test-all.sh: every build and every test
  [test]="@unit @e2e @cross @wine @clang @checks @bench @release @demo @completion"
)
# From npm, for the checks: the schema check of the CI workflow.
npm_tools=("@action-validator/cli@0.6.0")

list=0
if [[ ${1:-} == --list ]]; then
  list=1
  shift
fi
wanted=("$@")
[[ ${#wanted[@]} -gt 0 ]] || wanted=(test)

declare -A seen=()
packages=()
take() {
  local p
  [[ -n ${purposes[$1]+set} ]] || {
    echo "install-deps.sh: no purpose '$1' (${!purposes[*]})" >&2
    exit 2
  }
  [[ -z ${seen[$1]+set} ]] || return 0
  seen[$1]=1
  for p in ${purposes[$1]}; do
    if [[ $p == @* ]]; then
      take "${p#@}"
    elif [[ -z ${seen[pkg:$p]+set} ]]; then
      seen[pkg:$p]=1
      packages+=("$p")
    fi
  done
}
for w in "${wanted[@]}"; do
  take "$w"
done
want_npm_tools=0
[[ -n ${seen[checks]+set} ]] && want_npm_tools=1
if [[ $list -eq 1 ]]; then
  printf '%s\n' "${packages[@]}"
  [[ $want_npm_tools -eq 0 ]] || printf 'npm:%s\n' "${npm_tools[@]}"
  exit 0
fi
npm_missing() { [[ $want_npm_tools -eq 1 ]] && ! command -v action-validator >/dev/null; }

# Node.js and npm may come from elsewhere than Debian (nvm, a CI image): any will do.
installed() {
  case $1 in
    nodejs) command -v node >/dev/null ;;
    npm) command -v npm >/dev/null ;;
    *) dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed' ;;
  esac
}
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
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
