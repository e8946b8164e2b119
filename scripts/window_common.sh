# SPDX-License-Identifier: GPL-2.0-or-later
# What scripts/demo.sh and scripts/panel.sh share; sourced from the
# project's folder.

# Whether a display is there to show a window on.
window_has_display() { [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; }

# window_build SETUP BUILD_DIR TARGET...: installs what building and
# running need when SETUP is 1 (scripts/setup.sh), configures BUILD_DIR
# with the windows (-Werror in a new folder) and builds only the targets,
# with CMAKE_BUILD_PARALLEL_LEVEL jobs (default: all cores).
window_build() {
  local setup="$1" build="$2"
  shift 2
  ((setup)) && scripts/setup.sh
  local options=(-DKEL_BUILD_DEMO=ON)
  [[ -f "$build/CMakeCache.txt" ]] || options+=(-DKEL_WERROR=ON)
  cmake -S . -B "$build" "${options[@]}" >/dev/null
  cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "$@"
}

# Qt wants a private runtime folder, which a bare session may not have:
# one under OUT_DIR when there is none.
window_runtime_dir() {
  if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
    export XDG_RUNTIME_DIR="$1/runtime"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  fi
}
