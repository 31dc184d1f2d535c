#!/usr/bin/env bash
# The package's changelog from CHANGELOG.md: the top entry for the build's version, and for
# a build of another version either a stand-in entry (an ordinary build, which must still
# install) or a refusal (a release).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
top=$(sed -n 's/^## \([^ ]*\).*/\1/p' CHANGELOG.md | head -n 1)

changelog() {
  local version=$1
  shift
  cmake -DIN=CHANGELOG.md -DOUT="$work/changelog" -DVERSION="$version" \
    -DDEB_VERSION="${version//-/\~}" "-DMAINTAINER=A Packager <a@example.org>" \
    "-DDATE=Mon, 21 Dec 2026 12:00:00 +0000" "$@" -P cmake/debian_changelog.cmake
}
fail() {
  echo "$*" >&2
  exit 1
}

changelog "$top" -DSTRICT=ON
[[ $(head -n 1 "$work/changelog") == "tavik ($top) unstable; urgency=medium" ]] ||
  fail "the entry for $top is not headed for it: $(head -n 1 "$work/changelog")"
grep -q '^  \* ' "$work/changelog" || fail "the entry for $top lists no change"
[[ $(tail -n 1 "$work/changelog") == " -- A Packager <a@example.org>  Mon, 21 Dec 2026 12:00:00 +0000" ]] ||
  fail "no trailer line"

rm -f "$work/changelog"
changelog 9.9.9-rc1 2>"$work/err"
# CMake wraps the warning's lines.
warning=$(tr -s ' \n' '  ' <"$work/err")
[[ $warning == *'the top entry is for version "'"$top"'", not for this build'"'"'s version "9.9.9-rc1"'* ]] ||
  fail "no warning for another version: $warning"
[[ $(sed -n '1p;3p' "$work/changelog") == "tavik (9.9.9~rc1) unstable; urgency=medium
  * A build of work in progress: CHANGELOG.md has no entry for 9.9.9-rc1." ]] ||
  fail "no stand-in entry: $(cat "$work/changelog")"

rm -f "$work/changelog"
if changelog 9.9.9-rc1 -DSTRICT=ON 2>"$work/err"; then
  fail "a release of a version without an entry was not refused"
fi
[[ ! -e $work/changelog ]] || fail "a refused changelog was written"
echo "the package's changelog follows CHANGELOG.md"
