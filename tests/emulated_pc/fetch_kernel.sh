#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Fetches the kernel of the emulated PC into CACHE_DIR (scripts/setup.sh
# --test runs it): the image of the Debian package that PIN_FILE pins
# ("linux-image-ABI VERSION"), the one the test emulated_pc was proven
# with. When the mirror no longer has the pinned package (a kernel of the
# security suite is replaced by the next one), the kernel that the release's
# linux-image-amd64 depends on there is taken instead, and the script says
# which. CACHE_DIR/kernel.txt records what was taken, for the test:
#   package=linux-image-ABI
#   version=VERSION
#   image=vmlinuz-ABI
#   pin=PINNED-PACKAGE PINNED-VERSION
#   taken=pinned | release
# Nothing is fetched when the image recorded for the present pin is there.
# Usage: fetch_kernel.sh CACHE_DIR PIN_FILE
set -euo pipefail
cache="${1:?usage: fetch_kernel.sh CACHE_DIR PIN_FILE}"
read -r pin_package pin_version <"${2:?}"
record="$cache/kernel.txt"
meta=linux-image-amd64

say() { echo "setup: $*"; }

# write_record PACKAGE VERSION TAKEN
write_record() {
  printf 'package=%s\nversion=%s\nimage=vmlinuz-%s\npin=%s %s\ntaken=%s\n' \
    "$1" "$2" "${1#linux-image-}" "$pin_package" "$pin_version" "$3" >"$record.new"
  mv "$record.new" "$record"
}

recorded() { sed -n "s/^$1=//p" "$record" 2>/dev/null; }

mkdir -p "$cache"
if [[ -s "$record" ]]; then
  if [[ "$(recorded pin)" == "$pin_package $pin_version" && -s "$cache/$(recorded image)" ]]; then
    if [[ "$(recorded taken)" == release ]]; then
      say "the emulated PC uses $(recorded package) $(recorded version), the release's kernel" \
          "(the pinned $pin_package $pin_version is not on the mirror)"
    fi
    exit 0
  fi
elif [[ -s "$cache/vmlinuz-${pin_package#linux-image-}" ]]; then
  # A cache from before the record was kept: the pinned image.
  write_record "$pin_package" "$pin_version" pinned
  exit 0
fi

download="$(mktemp -d "$cache/download.XXXXXX")"
trap 'rm -rf "$download"' EXIT

# fetch PACKAGE VERSION: the package's kernel image into the cache; false
# when the mirror does not have it.
fetch() {
  rm -f "$download"/*.deb
  (cd "$download" && apt-get download -qq "$1=$2" >/dev/null 2>&1) || return 1
  dpkg-deb --fsys-tarfile "$download"/*.deb | tar -x -C "$download" "./boot/vmlinuz-${1#linux-image-}" &&
    mv "$download/boot/vmlinuz-${1#linux-image-}" "$cache/vmlinuz-${1#linux-image-}"
}

# The package lists may be old: read them again once (as root, or through
# sudo when there is one) before giving up on the pin.
updated=0
update_lists() {
  ((updated)) && return 0
  updated=1
  if [[ "$(id -u)" == 0 ]]; then
    apt-get update -qq >/dev/null 2>&1 || true
  elif command -v sudo >/dev/null 2>&1; then
    sudo apt-get update -qq >/dev/null 2>&1 || true
  fi
}

say "fetching $pin_package $pin_version for the emulated PC"
if fetch "$pin_package" "$pin_version" || { update_lists && fetch "$pin_package" "$pin_version"; }; then
  write_record "$pin_package" "$pin_version" pinned
  exit 0
fi

# The release's kernel: what linux-image-amd64 depends on, at its candidate.
update_lists
package="$(apt-cache depends "$meta" 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1 || true)"
version=""
if [[ -n "$package" ]]; then
  version="$(apt-cache policy "$package" 2>/dev/null | sed -n 's/^ *Candidate: //p' | head -n 1 || true)"
fi
if [[ -z "$package" || -z "$version" || "$version" == "(none)" ]] || ! fetch "$package" "$version"; then
  say "neither the pinned kernel $pin_package $pin_version nor the release's kernel ($meta) is on this machine's package mirror." >&2
  say "pin a kernel the mirror has in tests/emulated_pc/kernel.txt and prove it with the test emulated_pc." >&2
  exit 1
fi
write_record "$package" "$version" release
say "the pinned kernel $pin_package $pin_version is not on the mirror; the emulated PC uses $package $version, the release's kernel ($meta), instead."
say "once the test emulated_pc passes with it, pin it in tests/emulated_pc/kernel.txt: $package $version"
