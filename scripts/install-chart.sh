#!/usr/bin/env bash
# Installs the chart library of the stand-in exchange's trading page with npm, exactly as
# tests/exchange/chart/package-lock.json pins it (npm ci; the lock names versions and
# integrity hashes only, the registry is npm's configured one). Skipped when the installed
# copy already matches the lock. Needs npm (scripts/install-deps.sh installs it).
# Usage: scripts/install-chart.sh
set -euo pipefail

dir=$(cd "$(dirname "$0")/../tests/exchange/chart" && pwd)
stamp=$dir/node_modules/.package-lock.json
if [ -f "$stamp" ] && [ "$stamp" -nt "$dir/package-lock.json" ] \
   && [ -f "$dir/node_modules/lightweight-charts/dist/lightweight-charts.standalone.production.js" ]; then
  exit 0
fi
if ! command -v npm >/dev/null; then
  echo "npm is missing: scripts/install-deps.sh installs it" >&2
  exit 1
fi
echo "installing the trading page's chart library (npm ci in tests/exchange/chart)" >&2
cd "$dir"
npm ci --no-audit --no-fund --loglevel=error >&2
