#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (or the ctest selection given). Window tests get a virtual
# X display with a window manager; every test gets its own HOME and XDG folders.
set -euo pipefail
# KESTROVA_SANITIZE=1 builds a second tree (build-asan unless KESTROVA_BUILD_DIR says otherwise)
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs the same tests there, leaks
# reported; .ci/lsan.supp lists the library reports left out, and each test runs under
# tests/sanitizer/judge_reports.py, which leaves out the leaks Qt WebEngine itself made.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize="${KESTROVA_SANITIZE:-0}"
if [ "$sanitize" = "1" ]; then
  build="${KESTROVA_BUILD_DIR:-$here/build-asan}"
else
  build="${KESTROVA_BUILD_DIR:-$here/build}"
fi

bash "$here/scripts/install-deps.sh"
# A compiler cache keyed on paths relative to the checkout, so another clone reuses its objects.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ "$sanitize" = "1" ]; then
  san_flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS=$san_flags" "-DCMAKE_CXX_FLAGS=$san_flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
    "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" -DKESTROVA_BUILD_BENCHMARKS=OFF "${launcher[@]}"
  # The long looping run is covered in full by the first stage; a few loops suffice here.
  export KESTROVA_LOOP_TEST_SECONDS="${KESTROVA_LOOP_TEST_SECONDS:-12}"
  export KESTROVA_CUT_TEST_SECONDS="${KESTROVA_CUT_TEST_SECONDS:-20}"
  # The engine's sized deletes trip the type-mismatch check, which this runtime can only switch
  # off as a whole (see .ci/lsan.supp); everything else stops the test at the first report.
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:new_delete_type_mismatch=0:detect_odr_violation=0"
  # No OpenGL from Qt here: the GL driver the engine's shared context loads keeps memory and is
  # unloaded before the leak report, which then cannot tell whose it was. The first stage covers GL.
  export QT_XCB_GL_INTEGRATION=none QT_QPA_OFFSCREEN_NO_GLX=1 QT_QUICK_BACKEND=software
  export LSAN_OPTIONS="suppressions=$here/.ci/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
else
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
fi
jobs="${KESTROVA_JOBS:-$(nproc)}"
cmake --build "$build" -j "$jobs"

scratch="$(mktemp -d)"
xvfb_pid=""
wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

export HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
# No session bus: without an address libdbus forks to start one, and a child forked from the
# sanitizer build can wait for ever on a lock another thread held (the program then hangs in its
# first window). An address nothing listens on fails at once instead.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/no-session-bus"
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

# A display for the tests that place real windows; the others run offscreen by themselves.
if command -v Xvfb >/dev/null 2>&1; then
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
      xvfb_pid=$!
      for _ in $(seq 1 50); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.1
      done
      export DISPLAY=":$n"
      break
    fi
  done
  if [ -n "${DISPLAY:-}" ] && command -v openbox >/dev/null 2>&1; then
    openbox >"$scratch/openbox.log" 2>&1 &
    wm_pid=$!
  fi
fi

cd "$build"
# Extra arguments go to ctest (for example -R media to run one folder).
stage="tests"
[ "$sanitize" = "1" ] && stage="sanitizer tests (AddressSanitizer, UBSan, leaks)"
echo "== $stage in $build"
status=0
# As root, the tests run in a network namespace of their own with only loopback up, so no test
# can ever reach another machine, whatever address it names.
if [ "$(id -u)" -eq 0 ] && [ -z "${KESTROVA_SHARED_NETWORK:-}" ] && command -v unshare >/dev/null 2>&1 \
   && command -v ip >/dev/null 2>&1 && unshare --net true 2>/dev/null; then
  unshare --net sh -c 'ip link set lo up && exec "$@"' sh \
    ctest --output-on-failure -j "$jobs" --timeout 300 "$@" || status=$?
else
  ctest --output-on-failure -j "$jobs" --timeout 300 "$@" || status=$?
fi
if [ "$status" -ne 0 ]; then
  echo "== $stage FAILED: the failing tests are listed above, each with its own output"
fi
exit "$status"
