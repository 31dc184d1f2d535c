#!/usr/bin/env bash
# The committed Unicode tables are what tools/gen_unicode_tables.py makes from the Unicode
# Character Database that Debian's unicode-data installs: neither was changed without the
# other.
#
#   unicode_tables_test.sh [UCD_DIR]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
ucd=${1:-/usr/share/unicode}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
python3 tools/gen_unicode_tables.py "$ucd" "$out"
if ! diff -u src/base/unicode_tables.cc "$out"; then
  echo "src/base/unicode_tables.cc is not what tools/gen_unicode_tables.py makes from $ucd" >&2
  exit 1
fi
echo "src/base/unicode_tables.cc is what tools/gen_unicode_tables.py makes from $ucd"
