#!/usr/bin/env bash
# `cmake --install` of a build that was only built (every target of ALL, nothing made by
# hand before) installs exactly the files a package takes: installed with DESTDIR under
# the prefix /usr, as Debian's packaging tools do.
#
#   install_test.sh BUILD_DIR linux|windows
set -euo pipefail
build=$1
platform=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

case $platform in
  linux)
    want='usr/bin/tavik -> ../lib/tavik/tavik
usr/lib/tavik/tavik
usr/share/bash-completion/completions/tavik
usr/share/doc/tavik/README.md
usr/share/doc/tavik/changelog.gz
usr/share/doc/tavik/copyright
usr/share/fish/vendor_completions.d/tavik.fish
usr/share/lintian/overrides/tavik
usr/share/man/man8/tavik.8.gz
usr/share/zsh/vendor-completions/_tavik' ;;
  windows)
    want='usr/CHANGELOG.md
usr/LICENSE
usr/README.md
usr/WINDOWS.txt
usr/tavik.exe' ;;
  *) echo "install_test.sh: unknown platform $platform" >&2; exit 2 ;;
esac

DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
got=$(cd "$stage" && find . -type f -printf '%P\n' -o -type l -printf '%P -> %l\n' | sort)
if [[ $got != "$want" ]]; then
  echo "installed files differ from the expected ones:" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  exit 1
fi
if [[ $platform == linux ]]; then
  # The manual page and the changelog are real gzip files, not empty stand-ins.
  for f in share/man/man8/tavik.8.gz share/doc/tavik/changelog.gz; do
    gzip -t "$stage/usr/$f"
  done
  zcat "$stage/usr/share/man/man8/tavik.8.gz" | grep -q '^\.TH TAVIK 8 '
fi
echo "cmake --install gives the $(wc -l <<<"$want") files of the $platform package"
