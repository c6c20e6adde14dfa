#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing.
set -euo pipefail
cd "$(dirname "$0")/.."
PKGS=(cmake ninja-build g++ pkg-config qtbase5-dev libusb-1.0-0-dev libgmp-dev
      libgtest-dev libgmock-dev libbenchmark-dev umockdev libumockdev-dev
      clang libclang-rt-14-dev xvfb xauth libx11-dev)
missing=()
for p in "${PKGS[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "setup.sh: missing packages ${missing[*]}; there is no sudo here, so install them as root: apt-get install ${missing[*]}" >&2
      exit 1
    fi
    SUDO="sudo"
  fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

# The udev rule that lets a logged-in user open the cables without root.
RULE=packaging/udev/70-orvex-t7p.rules
DEST=/etc/udev/rules.d/70-orvex-t7p.rules
if [ -f "$RULE" ] && [ ! -d /etc/udev/rules.d ]; then
  echo "note: no /etc/udev/rules.d here, so the udev rule is not installed; on a machine with udev, install $RULE into /etc/udev/rules.d/ (see README, \"USB access without root\")" >&2
elif [ -f "$RULE" ] && ! cmp -s "$RULE" "$DEST"; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  if [ -n "$SUDO" ] && ! command -v sudo >/dev/null; then
    echo "note: the udev rule is not installed (not root, and no sudo here); as root: install -m 0644 $RULE /etc/udev/rules.d/" >&2
  elif $SUDO install -m 0644 "$RULE" "$DEST"; then
    $SUDO udevadm control --reload-rules >/dev/null 2>&1 || true
    $SUDO udevadm trigger --subsystem-match=usb --attr-match=idVendor=33aa >/dev/null 2>&1 || true
  else
    echo "note: could not install $DEST; cables may need root to open" >&2
  fi
fi
