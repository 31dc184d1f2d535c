#!/usr/bin/env bash
# Builds a release of tavik from the checked-out commit and leaves it in dist/:
#
#   tavik-<version>-windows-x86_64.zip   one folder: tavik.exe, README.md, CHANGELOG.md,
#                                        LICENSE, WINDOWS.txt (text files with CR LF)
#   tavik_<version>_amd64.deb            made by CPack: /usr/lib/tavik/tavik, /usr/bin/tavik
#                                        a link to it, manual page, copyright (the licence,
#                                        machine-readable), changelog, shell completion for
#                                        bash, zsh and fish, and the scripts that clear a
#                                        stale lock on removal
#   tavik-<version>-linux-x86_64.tar.gz  one folder: the static tavik, README.md,
#                                        CHANGELOG.md, LICENSE, tavik.8, and completions/
#                                        with tavik.bash, _tavik (zsh) and tavik.fish
#   SHA256SUMS                           over the three files above
#   packaging/                           winget manifests and a Scoop manifest made from it
#
# <version> is the build's version text without its leading "v". Run as root on Debian;
# it installs what it needs. Two runs from the same commit give the same bytes, wherever
# the checkout lies and whenever it runs: every time stamp is the last commit's
# (SOURCE_DATE_EPOCH), the checkout's path is mapped away in the compiler's output, the
# PE header has no time stamp, and archive members are sorted with fixed owners and modes.
#
# Before anything is written to dist/ the script checks: tavik.exe with tools/pe_check.py
# (version resource, manifest, only system DLLs, no time stamp); both programs' hardening
# with tools/hardening_check.py; both programs print the banner and usage (the Windows one
# under sealed wine); LICENSE and the package's copyright name the banner's year and holder;
# the package's layout; lintian on the package with no error or warning. It never runs an
# add or delete command.
#
#   TAVIK_MAINTAINER   the package's maintainer, "name <address>", and
#   TAVIK_HOMEPAGE     the project's home page: the CMake settings of the same names. Left
#                      unset, they are the placeholders of cmake/release.cmake, and the
#                      script says so loudly at the start and at the end.
#   TAVIK_RELEASE_URL  where the release's files will be downloadable, for the manifests
#                      (default <TAVIK_HOMEPAGE>/releases/download/<version text>)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

die() {
  echo "release.sh: $*" >&2
  exit 1
}
step() { echo "==> $*"; }

if [[ -n $(git status --porcelain) ]]; then
  die "the work tree has changes that are not committed; a release is built from a commit"
fi
tools/install-deps.sh release

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022
build=$root/build-release
build_win=$root/build-release-win
dist=$root/dist
stage=$build/stage
rm -rf "$build" "$build_win" "$dist"

# The checkout's own path must not reach the programs (debug info before stripping,
# file names in the standard library's assertions).
common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_BUILD_TESTS=OFF
  -DTAVIK_REQUIRE_CHANGELOG_ENTRY=ON "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$root/=")
[[ -z ${TAVIK_MAINTAINER:-} ]] || common+=("-DTAVIK_MAINTAINER=$TAVIK_MAINTAINER")
[[ -z ${TAVIK_HOMEPAGE:-} ]] || common+=("-DTAVIK_HOMEPAGE=$TAVIK_HOMEPAGE")
step "build Linux"
cmake -S . -B "$build" "${common[@]}" >/dev/null
# The settings that are still placeholders, one "NAME=value" line each.
placeholders=$(<"$build/package/placeholders")
warn_placeholders() {
  [[ -n $placeholders ]] || return 0
  local line
  while IFS= read -r line; do
    echo "release.sh: WARNING: ${line%%=*} is still the placeholder \"${line#*=}\";" \
      "set ${line%%=*} in the environment for a real release" >&2
  done <<<"$placeholders"
}
warn_placeholders
cmake --build "$build" --target tavik tavik_package_files
step "build Windows"
# Stripped by the linker: strip itself would write the time into the PE header.
cmake -S . -B "$build_win" "${common[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_EXE_LINKER_FLAGS=-s >/dev/null
cmake --build "$build_win" --target tavik

version=$(<"$build/package/version")
version_text=$(sed -n 's/^TAVIK_VERSION:STRING=//p' "$build/CMakeCache.txt")
year=$(sed -n 's/^TAVIK_COPYRIGHT_YEAR:STRING=//p' "$build/CMakeCache.txt")
homepage=$(sed -n 's/^TAVIK_HOMEPAGE:STRING=//p' "$build/CMakeCache.txt")
win_name=tavik-$version-windows-x86_64
linux_name=tavik-$version-linux-x86_64

step "stage $win_name and $linux_name"
cmake --install "$build_win" --prefix "$stage/$win_name" >/dev/null
for f in README.md CHANGELOG.md LICENSE WINDOWS.txt; do
  sed -i 's/$/\r/' "$stage/$win_name/$f"
done
cmake --install "$build" --strip --prefix "$stage/install" >/dev/null
mkdir "$stage/$linux_name"
cp "$stage/install/lib/tavik/tavik" README.md CHANGELOG.md LICENSE "$build/package/tavik.8" \
  "$stage/$linux_name/"
mkdir "$stage/$linux_name/completions"
cp packaging/completions/tavik.bash packaging/completions/_tavik packaging/completions/tavik.fish \
  "$stage/$linux_name/completions/"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$build/package-out/tavik_${version//-/\~}_amd64.deb
[[ -f $deb ]] || die "cpack made no $deb"

step "check the programs"
# Debian's own Python, which python3-pefile extends.
/usr/bin/python3 tools/pe_check.py "$stage/$win_name/tavik.exe" --version "$version_text" --year "$year"
# The banner and the usage text, and status 1: the only run that needs no sandbox.
check_usage() {
  local what=$1 status=0 out
  shift
  out=$("$@" </dev/null 2>&1) || status=$?
  out=${out//$'\r'/}
  [[ $status -eq 1 ]] || die "$what: exit status $status without arguments, not 1"
  [[ $(sed -n 1p <<<"$out") == *" $version_text" ]] || die "$what: banner lacks $version_text"
  [[ $(sed -n 2p <<<"$out") == "Copyright (c) $year the tavik authors" ]] ||
    die "$what: no copyright line for $year"
  grep -qx 'Usage:' <<<"$out" || die "$what: no usage text"
}
check_usage "Linux program" "$stage/$linux_name/tavik"
check_usage "tavik.exe" tests/wine/run-sealed.sh "$stage/$win_name/tavik.exe"
# Hardening: static-pie, full RELRO, no executable stack, dynamic base, high-entropy VA and
# NX as shipped; the stack guard and the checked functions in the program's own code, read
# from the Linux build before it was stripped.
python3 tools/hardening_check.py "$build/tavik" --code
python3 tools/hardening_check.py "$stage/$linux_name/tavik"
python3 tools/hardening_check.py "$stage/$win_name/tavik.exe"
# The licence's copyright line is the banner's.
[[ $(sed -n 3p LICENSE) == "Copyright (c) $year the tavik authors" ]] ||
  die "LICENSE: the copyright line is not \"Copyright (c) $year the tavik authors\""
grep -qx "Copyright: $year the tavik authors" packaging/debian/copyright ||
  die "packaging/debian/copyright: no \"Copyright: $year the tavik authors\""

step "check the package"
contents=$(dpkg-deb --contents "$deb")
grep -Eq '^-rwxr-xr-x root/root .* \./usr/lib/tavik/tavik$' <<<"$contents" ||
  die "package: no /usr/lib/tavik/tavik"
grep -Eq '^lrwxrwxrwx root/root .* \./usr/bin/tavik -> \.\./lib/tavik/tavik$' <<<"$contents" ||
  die "package: /usr/bin/tavik is not a link to ../lib/tavik/tavik"
grep -q '\./usr/share/man/man8/tavik\.8\.gz$' <<<"$contents" || die "package: no manual page"
for f in bash-completion/completions/tavik zsh/vendor-completions/_tavik \
  fish/vendor_completions.d/tavik.fish; do
  grep -q "\./usr/share/$f\$" <<<"$contents" || die "package: no /usr/share/$f"
done
for script in prerm postrm; do
  dpkg-deb --info "$deb" "$script" >/dev/null 2>&1 || die "package: no $script script"
done
# lintian, as an unprivileged user as it prefers, on a copy that user can read. The one
# override the package carries (a static binary, on purpose) is explained in
# packaging/debian/lintian-overrides.
lint=$(mktemp -d)
chmod 755 "$lint"
cp "$deb" "$lint/"
(cd "$lint" && setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent \
  lintian --fail-on error,warning --tag-display-limit 0 "${deb##*/}") ||
  die "lintian found errors or warnings in the package"
rm -rf "$lint"

step "write $dist"
mkdir -p "$dist"
# Fixed times and modes; members sorted by name; no owner names, no gzip time stamp.
find "$stage/$win_name" "$stage/$linux_name" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
chmod 0755 "$stage/$win_name" "$stage/$linux_name" "$stage/$win_name/tavik.exe" \
  "$stage/$linux_name/tavik"
(cd "$stage" && find "$win_name" | sort | zip -X -9 -q -@ "$dist/$win_name.zip")
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  --format=gnu -C "$stage" -cf - "$linux_name" | gzip -9n >"$dist/$linux_name.tar.gz"
cp "$deb" "$dist/"
(cd "$dist" && sha256sum -- *.zip *.deb *.tar.gz >SHA256SUMS)
python3 tools/release_manifests.py --sums "$dist/SHA256SUMS" --version "$version" \
  --year "$year" --homepage "$homepage" --url "${TAVIK_RELEASE_URL:-$homepage/releases/download/$version_text}" \
  --out "$dist/packaging"
rm -rf "$stage"
step "done"
(cd "$dist" && find . -type f | sort | xargs sha256sum)
warn_placeholders
