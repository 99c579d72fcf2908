#!/usr/bin/env bash
# Installs the Debian packages the build needs when one is missing.
set -euo pipefail
packages=(cmake g++ make libgtest-dev libgmock-dev pkgconf libxml2-utils clang libclang-rt-14-dev python3 python3-numpy python3-pytest
  libtirpc-dev rpcsvc-proto libavahi-client-dev lxi-tools python3-pyvisa python3-pyvisa-py python3-serial iproute2
  python3-pip python3-setuptools python3-venv python3-matplotlib locales
  libcpp-httplib-dev nlohmann-json3-dev chromium python3-websocket)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update
  $sudo_cmd apt-get install -y "${missing[@]}"
fi
