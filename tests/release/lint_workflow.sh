#!/usr/bin/env bash
# Lints the CI workflows: yamllint (plain YAML, the settings in .yamllint), action-validator
# (the workflow schema, and that every job named in "needs" exists), and that every script
# of this repository that a workflow names exists.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
status=0
for workflow in .github/workflows/*.yml; do
  yamllint --strict -c .yamllint "$workflow" || status=1
  action-validator "$workflow" || status=1
  for path in $(grep -oE '(\./)?(tools|tests|\.ci)/[A-Za-z0-9_./-]+' "$workflow" | sort -u); do
    [[ -e $path ]] || { echo "$workflow names $path, which does not exist" >&2; status=1; }
  done
done
[[ $status -ne 0 ]] || echo "workflows are well-formed"
exit "$status"
