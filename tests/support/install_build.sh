# SPDX-License-Identifier: GPL-2.0-or-later
# Installing the build from a test; sourced.

# install_build BUILD_DIR PREFIX LOG: cmake --install BUILD_DIR --prefix
# PREFIX, its output into LOG; fails as cmake --install does. The build's
# install_manifest.txt, which cmake --install rewrites, is left as it was:
# it is the list of what the user's own install wrote, the list they remove
# that install by. The tests' installs take turns (a lock in the build
# folder), so that each puts back what it found.
install_build() {
  local build="$1" prefix="$2" log="$3"
  local manifest="$build/install_manifest.txt" saved="$build/install_manifest.txt.kel_test"
  (
    flock 9
    # Moved aside, not copied: after `sudo cmake --install` it is root's,
    # and cmake --install could not write over it.
    [[ -f "$manifest" ]] && mv -f "$manifest" "$saved"
    status=0
    cmake --install "$build" --prefix "$prefix" >"$log" 2>&1 || status=$?
    if [[ -f "$saved" ]]; then mv -f "$saved" "$manifest"; else rm -f "$manifest"; fi
    exit "$status"
  ) 9>"$build/.kel_test_install.lock"
}
