#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages the project needs, skipping those already
# installed. Runs apt-get only when something is missing, as root or
# through sudo; without either it names the packages to install and stops.
# apt-get's own output goes to a log that is shown only when it fails.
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

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

# quietly COMMAND...: runs COMMAND with its output in $log, and shows
# apt's error and warning lines (E: / W:). When the command fails, shows
# the end of its output, keeps the log and fails.
quietly() {
  local status=0
  "$@" >"$log" 2>&1 || status=$?
  grep -E '^(E|W): ' "$log" >&2 || true
  if ((status)); then
    trap - EXIT
    echo "setup: $* failed ($status); the end of its output (all of it in $log):" >&2
    tail -n 15 "$log" >&2
    exit 1
  fi
}

if ((${#missing[@]})); then
  as_root=()
  if [[ "$(id -u)" != 0 ]]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup: these Debian packages are missing: ${missing[*]}" >&2
      echo "setup: installing them needs root, and there is no sudo here. Either run this script as root" >&2
      echo "setup: (su -c \"$PWD/scripts/setup.sh${1:+ $1}\"), or have them installed with:" >&2
      echo "  apt-get install ${missing[*]}" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  log="$(mktemp "${TMPDIR:-/tmp}/kel_setup.XXXXXX")"
  trap 'rm -f "$log"' EXIT
  echo "installing: ${missing[*]}"
  quietly "${as_root[@]}" apt-get update -qq
  quietly "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

((test)) || exit 0

# The emulated PC's kernel, fetched once into .cache/emulated_pc: the
# pinned one, or the release's kernel when the mirror has it no more.
tests/emulated_pc/fetch_kernel.sh .cache/emulated_pc tests/emulated_pc/kernel.txt
