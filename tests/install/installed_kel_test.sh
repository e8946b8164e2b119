#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The suite tests the build, whatever kel is installed on the machine: the
# build is installed into /usr/local (cmake --install, ldconfig) and the
# package with pip beside it, as a user may have done, and the tests whose
# programs find the library, the Python package or the tool by name must
# still pass. The install is real for every process of this test and
# invisible to the rest of the machine: it happens in a private mount
# namespace, where /usr/local is an overlay on a scratch folder and
# /etc/ld.so.cache the cache that ldconfig wrote for it. The Python
# interpreter finds the installed package by its own search path.
#
# Needs root (a mount namespace); exits 77 (skipped) without it.
# Usage: installed_kel_test.sh BUILD_DIR SOURCE_DIR PYTHON3
set -euo pipefail
build="${1:?usage: installed_kel_test.sh BUILD_DIR SOURCE_DIR PYTHON3}"
src="${2:?}"
python="${3:?}"
fail() { echo "FAILED: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }

# The tests that look for the library, the package or the tool by name.
tests='^(python_package|kel_demo\.(binding|form|virtual_box)_test|install_tree|c_host|timecode_host|KelTool\..*|KelEdit\..*)$'

if [[ "${KEL_INSTALLED_NAMESPACE:-}" != 1 ]]; then
  [[ "$(id -u)" == 0 ]] || skip "installing into /usr/local in a private mount namespace needs root"
  unshare --mount --propagation private true 2>/dev/null || skip "no private mount namespace here (unshare --mount)"
  exec env KEL_INSTALLED_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi

# In the namespace: /usr/local and the loader's cache of its own.
work="$(mktemp -d "${TMPDIR:-/tmp}/kel_installed.XXXXXX")"
mount -t tmpfs kel_installed "$work"
mkdir "$work/upper" "$work/work"
mount -t overlay overlay -o "lowerdir=/usr/local,upperdir=$work/upper,workdir=$work/work" /usr/local
# A kel the machine already has there makes way (in the overlay only), so
# that what is checked below is this install.
rm -rf /usr/local/lib/libkel_* /usr/local/lib/python3*/dist-packages/kel /usr/local/lib/python3*/dist-packages/kel-*
source "$(dirname "$0")/../support/install_build.sh"
install_build "$build" /usr/local "$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install --prefix /usr/local"; }
ldconfig -C "$work/ld.so.cache"
mount --bind "$work/ld.so.cache" /etc/ld.so.cache
export PYTHONDONTWRITEBYTECODE=1

# The install is what a user would have: the loader finds the library by
# name, python3 the package without PYTHONPATH, with the library of its
# tree, and the shell the tool.
grep -q "libkel_dll.so.0 .*=> /usr/local/lib/libkel_dll.so.0" <<<"$(ldconfig -p)" ||
  fail "ldconfig does not list /usr/local/lib/libkel_dll.so.0"
got="$(cd "$work" && env -u PYTHONPATH -u KEL_LIB "$python" -c 'import kel; print(kel.__file__); print(kel.library_path())' 2>&1)" ||
  fail "python3 does not find the package installed into /usr/local: $got"
[[ "$got" == /usr/local/lib/python3*/kel/__init__.py$'\n'/usr/local/lib/libkel_dll.so.0 ]] ||
  fail "the package installed into /usr/local: $got"
echo "installed into /usr/local, found by $python: $(tr '\n' ' ' <<<"$got")"
[[ "$(env PATH="/usr/local/bin:$PATH" kel --version)" == "kel "* ]] || fail "the installed kel tool does not run"

KEL_LIB="$build/bin/libkel_dll.so" PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore \
  "$python" -m pip install -q --break-system-packages "$src/python" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; fail "pip install ./python"; }
echo "and with pip: $("$python" -m pip show kel 2>/dev/null | grep '^Location:')"

# The tests, as ctest runs them, with all of that installed. Beside the
# rest of the suite, in this build, so two at a time.
PATH="/usr/local/bin:$PATH" ctest --test-dir "$build" -R "$tests" -j2 --output-on-failure >"$work/ctest.log" 2>&1 || {
  cat "$work/ctest.log"
  fail "tests of the build failed with kel installed in /usr/local"
}
grep -E "tests passed" "$work/ctest.log"
# Nothing here has a reason to skip: a skip is a test that an installed
# kel kept from showing what it shows.
if grep -q "did not run" "$work/ctest.log"; then
  sed -n '/did not run/,$p' "$work/ctest.log"
  fail "tests did not run with kel installed in /usr/local"
fi
