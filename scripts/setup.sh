#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages the project needs, skipping those already
# installed. Runs apt-get only when something is missing.
#
#   scripts/setup.sh          what building and running need: the library,
#                             the kel tool, the demo window (also under Xvfb),
#                             the Python package and the README's examples
#   scripts/setup.sh --test   also what the test suite needs: the test
#                             frameworks, clang for the fuzz and sanitizer
#                             builds, strace, QEMU, and the Debian kernel of
#                             the emulated PC (tests/emulated_pc/kernel.txt
#                             pins its package and version) in .cache/
set -euo pipefail
cd "$(dirname "$0")/.."

test=0
case "${1:-}" in
  "") ;;
  --test) test=1 ;;
  *) echo "usage: scripts/setup.sh [--test]" >&2; exit 2 ;;
esac

packages=(
  cmake g++ make pkg-config
  libcli11-dev nlohmann-json3-dev
  qt6-base-dev
  lirc liblirc-dev python3 python3-pip python3-venv
  xvfb xauth
)
if ((test)); then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    sox strace
    python3-pytest python3-setuptools
    qemu-system-x86 busybox-static
  )
fi

SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

((test)) || exit 0

# The emulated PC's kernel: the image of one pinned Debian kernel package,
# proven with the test; fetched once into .cache/emulated_pc.
read -r kernel_package kernel_version <tests/emulated_pc/kernel.txt
cache=.cache/emulated_pc
image="$cache/vmlinuz-${kernel_package#linux-image-}"
if [[ ! -s "$image" ]]; then
  mkdir -p "$cache"
  download="$(mktemp -d "$cache/download.XXXXXX")"
  trap 'rm -rf "$download"' EXIT
  echo "fetching $kernel_package $kernel_version for the emulated PC"
  if ! (cd "$download" && apt-get download -qq "$kernel_package=$kernel_version" 2>/dev/null); then
    $SUDO apt-get update -qq
    (cd "$download" && apt-get download -qq "$kernel_package=$kernel_version") || {
      echo "setup: $kernel_package $kernel_version is not on this machine's package mirror." >&2
      echo "setup: pin a kernel the mirror has in tests/emulated_pc/kernel.txt and prove it with the test emulated_pc." >&2
      exit 1
    }
  fi
  dpkg-deb --fsys-tarfile "$download"/*.deb | tar -x -C "$download" "./boot/vmlinuz-${kernel_package#linux-image-}"
  mv "$download/boot/vmlinuz-${kernel_package#linux-image-}" "$image"
fi
