#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing.
set -euo pipefail
PKGS=(cmake ninja-build g++ pkg-config qtbase5-dev libusb-1.0-0-dev libgmp-dev
      libgtest-dev libgmock-dev libbenchmark-dev umockdev libumockdev-dev
      clang libclang-rt-14-dev xvfb xauth)
missing=()
for p in "${PKGS[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
