#!/usr/bin/env bash
# Runs every test: the C++ suites through ctest, then the Python suite through pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
PYTHON=${PYTHON:-python3}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B build/cpp -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARN_BUILD_TESTS=ON -DQUARN_BUILD_PYTHON=ON -DPython_EXECUTABLE="$(command -v "$PYTHON")" >/dev/null
cmake --build build/cpp -j "$JOBS"
ctest --test-dir build/cpp --output-on-failure -j "$JOBS"

# Run from outside the source tree so the installed module is the one imported.
cd tests
"$PYTHON" -m pytest -q -p no:cacheprovider .
