#!/usr/bin/env bash
# Installs what quarn needs to build and test, and nothing twice:
# Debian -dev packages through apt-get when missing, Python packages through pip.
set -euo pipefail

DEB_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libsqlite3-dev libroaring-dev nlohmann-json3-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
PY_PACKAGES=(numpy pytest scikit-build-core)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "bootstrap: installing Debian packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

PYTHON=${PYTHON:-python3}
py_missing=()
for p in "${PY_PACKAGES[@]}"; do
  mod=${p//-/_}
  "$PYTHON" -c "import $mod" 2>/dev/null || py_missing+=("$p")
done
if ((${#py_missing[@]})); then
  echo "bootstrap: installing Python packages: ${py_missing[*]}"
  PIP_ROOT_USER_ACTION=ignore "$PYTHON" -m pip install -q "${py_missing[@]}"
fi
