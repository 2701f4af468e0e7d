#!/usr/bin/env bash
# Builds the service and runs it in the foreground on the demo canteen.
# The demo program folder is demo/ (or $BRIVEL_DEMO_HOME); its SQLite database
# is created on the first run. Stop with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
DEMO=${BRIVEL_DEMO_HOME:-$PWD/demo}
mkdir -p "$DEMO"
[ -f "$DEMO/SYSTEM.INI" ] || cp scripts/demo/SYSTEM.INI "$DEMO/SYSTEM.INI"
if [ ! -f "$DEMO/brivel.db" ]; then
  build/daemon/brivelsvc initdb --home "$DEMO" --demo
fi
exec build/daemon/brivelsvc run --home "$DEMO" --console
