#!/usr/bin/env bash
# Builds and installs quarn if needed, then runs a short demo in ./demo-store.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
PYTHON=${PYTHON:-python3}
"$PYTHON" examples/demo.py "${1:-demo-store}"
