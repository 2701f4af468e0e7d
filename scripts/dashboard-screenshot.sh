#!/usr/bin/env bash
# Saves a picture of the operators' dashboard as a browser shows it.
#   bash scripts/dashboard-screenshot.sh [URL] [FILE]
# URL defaults to http://127.0.0.1:42080/ (add "#token=<sAdminToken>" when a
# token is set); FILE to dashboard.png. Needs Debian's chromium.
set -euo pipefail
url=${1:-http://127.0.0.1:42080/}
out=${2:-dashboard.png}
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run \
  --user-data-dir="$profile" --hide-scrollbars --window-size=1366,900 \
  --virtual-time-budget=8000 --screenshot="$(realpath -m "$out")" "$url" 2>/dev/null
echo "saved $out"
