#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the build into a temporary prefix, moves the installed tree
# elsewhere, and checks it as a user of it would: a small C program built
# through pkg-config and through find_package(kel), the kel tool run from
# the tree, the library's SONAME, the manual page and the documentation;
# the Python package from the moved tree, and from an install into a
# virtual environment, found there by its interpreter alone.
# Usage: install_test.sh BUILD_DIR VERSION C_COMPILER PYTHON3
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: install_test.sh BUILD_DIR VERSION C_COMPILER PYTHON3}"
version="${2:?}"
cc="${3:?}"
python="${4:?}"
major="${version%%.*}"

work="$(mktemp -d "${TMPDIR:-/tmp}/kel_install_test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

source "$here/../support/install_build.sh"
# The user's list of what their own install wrote stays as it was.
manifest_before="$(cksum <"$build/install_manifest.txt" 2>/dev/null || echo none)"

install_build "$build" "$work/staged" "$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install"; }
# Nothing in the tree may depend on where it was installed.
mv "$work/staged" "$work/tree"
tree="$work/tree"
unset LD_LIBRARY_PATH

pc="$(find "$tree" -name kel.pc)"
[[ -n "$pc" ]] || fail "no kel.pc installed"
libdir="$(dirname "$(dirname "$pc")")"
echo "installed: $(cd "$tree" && find . -type f -o -type l | sort | tr '\n' ' ')"

# The library: versioned file, SONAME with the major version, links.
lib="$libdir/libkel_dll.so.$version"
[[ -f "$lib" && ! -L "$lib" ]] || fail "no $lib"
[[ "$(readlink "$libdir/libkel_dll.so.$major")" == "libkel_dll.so.$version" ]] || fail "libkel_dll.so.$major link"
[[ "$(readlink "$libdir/libkel_dll.so")" == "libkel_dll.so.$major" ]] || fail "libkel_dll.so link"
# Outputs are read whole before grep -q looks at them: grep stopping
# early would end the writer by SIGPIPE, and pipefail fail the check.
grep -q "Library soname: \[libkel_dll.so.$major\]" <<<"$(readelf -d "$lib")" || fail "SONAME of $lib"
[[ -f "$tree/include/kel_dll.h" ]] || fail "header not installed"

# Through pkg-config.
export PKG_CONFIG_PATH="$(dirname "$pc")"
[[ "$(pkg-config --modversion kel)" == "$version" ]] || fail "pkg-config version"
# shellcheck disable=SC2046
"$cc" -o "$work/pc_consumer" "$here/consumer.c" $(pkg-config --cflags --libs kel) ||
  fail "building through pkg-config"
grep -q "Shared library: \[libkel_dll.so.$major\]" <<<"$(readelf -d "$work/pc_consumer")" ||
  fail "the consumer does not need libkel_dll.so.$major"
# Its run path, from the Libs of kel.pc, leads to the tree's library: it
# runs without LD_LIBRARY_PATH.
[[ "$("$work/pc_consumer")" == " 1:00:00.00" ]] || fail "pkg-config consumer run without LD_LIBRARY_PATH"

# Through find_package(kel).
cmake -S "$here/consumer" -B "$work/cmake_consumer" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$tree" >"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "configuring with find_package(kel)"; }
cmake --build "$work/cmake_consumer" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "building with find_package(kel)"; }
[[ "$("$work/cmake_consumer/consumer")" == " 1:00:00.00" ]] || fail "find_package consumer run"

# The tool finds the library beside its bin folder.
[[ "$("$tree/bin/kel" --version)" == "kel $version" ]] || fail "kel --version"
[[ "$("$tree/bin/kel" timecode inc 0:59:59.24)" == " 1:00:00.00" ]] || fail "installed kel run"
if [[ -e "$tree/bin/kel_demo" ]]; then
  grep -q 'R.*PATH.*\$ORIGIN/\.\./lib' <<<"$(readelf -d "$tree/bin/kel_demo")" ||
    fail "kel_demo does not look for the library beside bin"
  # The deck panel comes with the demo and runs from the tree.
  [[ -x "$tree/bin/kel_panel" ]] || fail "no kel_panel beside kel_demo"
  grep -q "^usage: kel_panel" <<<"$(QT_QPA_PLATFORM=offscreen "$tree/bin/kel_panel" --help)" ||
    fail "the installed kel_panel does not run"
  grep -q "kel $version" "$tree/share/man/man1/kel_panel.1" || fail "no manual page of kel_panel"
fi

# The Python package of the tree loads the tree's library, with no KEL_LIB
# and nothing on the library path. This prefix is none that the
# interpreter searches: the install said so and how to reach the package.
init="$(find "$tree" -path '*/kel/__init__.py')"
[[ -n "$init" ]] || fail "no Python package installed"
pydir="$(dirname "$(dirname "$init")")"
grep -q "does not look for packages in $work/staged/${pydir#"$tree"/}: use PYTHONPATH=" "$work/install.log" ||
  fail "the install did not say how to reach the package: $(grep -i python "$work/install.log")"
session='
import kel, kel._native as n
print(n.library_path())
print(kel.timecode.inc("0:59:59.24"))
kel.edit._load_engine()
print(kel.__file__)'
got="$(cd "$work" && env -u KEL_LIB PYTHONPATH="$pydir" PYTHONDONTWRITEBYTECODE=1 "$python" -c "$session" 2>&1)" ||
  fail "the installed Python package (with its edit engine): $got"
[[ "$(head -n 1 <<<"$got")" == "$libdir/libkel_dll.so.$major" ]] ||
  fail "the installed Python package loaded $(head -n 1 <<<"$got"), not the tree's library"
echo "installed Python package: $(tr '\n' ' ' <<<"$got")"

# Installed into a virtual environment, the package is where its
# interpreter looks: it imports without PYTHONPATH and loads the library
# of that tree.
"$python" -m venv --without-pip "$work/venv" || fail "making a virtual environment"
install_build "$build" "$work/venv" "$work/venv_install.log" ||
  { cat "$work/venv_install.log"; fail "cmake --install into a virtual environment"; }
got="$(cd "$work" && env -u KEL_LIB -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 "$work/venv/bin/python" -c "$session" 2>&1)" ||
  fail "the package installed into a virtual environment: $got"
[[ "$(head -n 1 <<<"$got")" == "$work/venv/lib/libkel_dll.so.$major" && "$(tail -n 1 <<<"$got")" == "$work/venv/lib/python"*/site-packages/kel/__init__.py ]] ||
  fail "the package in the virtual environment: $got"
echo "installed into a virtual environment: $(tr '\n' ' ' <<<"$got")"

# The lircd plugin (built when liblirc-dev is there) finds the library.
plugin="$(find "$tree" -name kel.so -path '*lirc/plugins*')"
if [[ -n "$plugin" ]]; then
  grep -q "libkel_dll.so.$major => $libdir/" <<<"$(ldd "$plugin")" || fail "$plugin does not find the installed library"
  # What a LIRC driver package holds beside it: the lirc-setup entry and
  # the page in LIRC's plugin docs, which lirc-lsplugins' info names.
  conf="$(find "$tree" -name kel.conf -path '*lirc/configs*')"
  page="$(find "$tree" -name kel.html -path '*plugindocs*')"
  [[ -n "$conf" && -n "$page" ]] || fail "no kel.conf among LIRC's configs or kel.html among its plugin docs"
  grep -q "driver: *kel$" "$conf" || fail "$conf names another driver"
  if command -v lirc-lsplugins >/dev/null || [[ -x /usr/sbin/lirc-lsplugins ]]; then
    info="$(PATH="$PATH:/usr/sbin" lirc-lsplugins -l -U "$(dirname "$plugin")" kel)"
    grep -q "Can list devices:.*Yes" <<<"$info" || fail "lirc-lsplugins: the plugin cannot list devices: $info"
    grep -q "file://$page" <<<"$info" || fail "lirc-lsplugins: the info does not name $page: $info"
  fi
fi

# Manual page and documentation; the pages read from the build tree too
# (man -M BUILD/man kel).
for page in "$build/man/man1/kel.1" "$tree/share/man/man1/kel.1"; do
  grep -q "kel $version" "$page" || fail "no manual page $page"
done
man="$tree/share/man/man1/kel.1"
if command -v groff >/dev/null; then
  warnings="$(groff -man -Tutf8 -ww -z "$man" 2>&1)"
  [[ -z "$warnings" ]] || fail "manual page: $warnings"
fi
# The bash completion, where bash-completion finds it under a prefix.
completion="$tree/share/bash-completion/completions/kel"
[[ -f "$completion" ]] || fail "no bash completion"
[[ "$(bash -c 'source "$1"; COMP_WORDS=(kel de); COMP_CWORD=1; _kel; echo "${COMPREPLY[*]}"' _ "$completion")" == deck ]] ||
  fail "the installed bash completion does not complete kel de"
for f in README.md docs/kel-tool.md docs/lirc.md docs/demo.png; do
  [[ -f "$tree/share/doc/kel/$f" ]] || fail "no share/doc/kel/$f"
done
[[ "$(cksum <"$build/install_manifest.txt" 2>/dev/null || echo none)" == "$manifest_before" ]] ||
  fail "the installs of this test changed $build/install_manifest.txt"
echo "the installed tree builds consumers through pkg-config and find_package"
