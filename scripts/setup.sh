#!/usr/bin/env bash
# Installs the Debian packages the project needs, skipping those already
# installed. Runs apt-get only when something is missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev
  qt6-base-dev
  clang libclang-rt-14-dev
  lirc liblirc-dev sox python3
  python3-pytest python3-setuptools python3-pip python3-venv
  xvfb xauth
  qemu-system-x86 busybox-static
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
