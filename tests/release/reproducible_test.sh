#!/usr/bin/env bash
# Two releases of the same commit, from two fresh clones in different folders, run one
# after the other with a different time zone, locale and umask, must be the same bytes.
#
#   reproducible_test.sh [SOURCE_CHECKOUT]
#
# Each run is a whole tools/release.sh (Linux and Windows builds of the program alone, no
# tests), so the pair takes some minutes; the clones are removed afterwards.
set -euo pipefail
src=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/../..}" && pwd)
commit=$(git -C "$src" rev-parse HEAD)

work=$(mktemp -d /tmp/tavik-repro.XXXXXX)
trap 'rm -rf "$work"' EXIT
first=$work/a
second=$work/second/clone-with-a-longer-path
for dir in "$first" "$second"; do
  git clone --quiet --no-checkout "$src" "$dir"
  git -C "$dir" checkout --quiet --detach "$commit"
done

# run DIR UMASK VAR=VALUE...: one release in DIR.
run() {
  local dir=$1 mask=$2
  shift 2
  if ! (cd "$dir" && umask "$mask" && env "$@" tools/release.sh >"$dir.log" 2>&1); then
    echo "release.sh failed in $dir:" >&2
    tail -n 30 "$dir.log" >&2
    exit 1
  fi
}
run "$first" 022 TZ=UTC LC_ALL=C.UTF-8
run "$second" 077 TZ=Pacific/Kiritimati LC_ALL=C

expected=(SHA256SUMS tavik-\*-windows-x86_64.zip tavik_\*_amd64.deb tavik-\*-linux-x86_64.tar.gz)
status=0
for pattern in "${expected[@]}"; do
  # shellcheck disable=SC2206
  found=($first/dist/$pattern)
  [[ -f ${found[0]} ]] || { echo "no $pattern in dist/" >&2; status=1; }
done
if ! diff -r "$first/dist" "$second/dist"; then
  echo "the two releases differ" >&2
  status=1
fi
if [[ $status -eq 0 ]]; then
  (cd "$first/dist" && find . -type f | sort | xargs sha256sum)
  echo "both releases of $commit are byte for byte the same"
fi
exit "$status"
