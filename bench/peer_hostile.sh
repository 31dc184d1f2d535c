#!/usr/bin/env bash
# tavik side by side with a hosts-file editor that users already use: the npm package
# hostile, its command line run by the machine's Node.js, setting and removing one name in
# the same generated hosts files as tavik's add and delete, in the same run.
#
#   sudo bench/peer_hostile.sh --tavik build-bench/tavik [more whole_process.py options]
#   bench/peer_hostile.sh --install-only     # installs, prints the path of its CLI
#
# The package is installed with npm into a scratch directory of its own (kept for later
# runs; TAVIK_PEER_DIR chooses it) and never globally. Every run happens inside
# whole_process.py's sandbox: fresh network and mount namespaces with a scratch directory
# over /etc, so neither program ever touches the machine's own /etc/hosts.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
version=1.4.0
dir=${TAVIK_PEER_DIR:-/var/tmp/tavik-bench-peer}
cli=$dir/node_modules/hostile/bin/cmd.js

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "peer_hostile.sh: node and npm are needed (Debian: apt-get install nodejs npm)" >&2
  exit 1
fi
installed=$(node -p "require('$dir/node_modules/hostile/package.json').version" 2>/dev/null ||
  true)
if [[ $installed != "$version" ]]; then
  mkdir -p "$dir"
  # A package.json of its own keeps npm from looking for one in the folders above.
  [[ -f $dir/package.json ]] || echo '{"private": true}' >"$dir/package.json"
  (cd "$dir" && npm install --no-audit --no-fund --silent "hostile@$version") >&2
fi

if [[ ${1:-} == --install-only ]]; then
  echo "$cli"
  exit 0
fi
exec python3 "$here/whole_process.py" --peer-hostile "$cli" "$@"
