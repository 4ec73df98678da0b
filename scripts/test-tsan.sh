#!/usr/bin/env bash
# Builds the copy engine's tests under ThreadSanitizer and runs them (the "long" multi-gigabyte
# tests excepted: they take minutes and run no threads the others do not), the test of the
# program environment that a run thread reads while the main thread publishes, the folder
# listings whose entries helper threads read ahead, the walks whose small files are copied
# several at once (only those of the walker's tests: Qt's own reference counts, not built for
# the sanitizer, make it report the strings that the other walks share between threads; what
# Qt frees is left out by scripts/tsan.supp), and the folder watcher's reader threads with the
# change list they feed.
# Called by
# scripts/test.sh (KV_TSAN_STEP=build while the other tests run, then KV_TSAN_STEP=test); alone:
#   scripts/test-tsan.sh [ctest -R pattern, in place of the set above]
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Precompiled headers are 100-200 MB each: a cache of ccache's default 5 GB would drop the
# compilations of the tree before the next build could use them.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/kv-runtime-$(id -u)}"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
JOBS=$(nproc)

cmake -S . -B build-tsan -G Ninja -DKV_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The copy engine's tests are one program (copyengine_test); the other units one program each.
targets=$(cmake --build build-tsan --target help | sed -n 's/^\(copyengine\(_[A-Za-z0-9_]*\)\?_test\):.*/\1/p' | grep -v 'Large_test$')
targets="$targets foundation_ProgramEnvironment_test foundation_FileTreeUtils_test backup_SourceWalker_test platform_InotifyWatch_test watchdog_ChangeList_test"
if [ "${KV_TSAN_STEP:-all}" != test ]; then
  # shellcheck disable=SC2086
  cmake --build build-tsan --target $targets
fi
if [ "${KV_TSAN_STEP:-all}" = build ]; then
  exit 0
fi
# Kernels with 32 bits of mmap randomness place libraries where GCC 12's TSan cannot map its
# shadow: run without address randomisation when setarch can.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
# One ctest for all of them: the walker's long cancel test then runs beside the copy engine's.
# (The multi-gigabyte program is never built here, so none of its tests is registered.)
pattern='^copyengine_test:|(^|:)(ProgramEnvironmentTest\.|FileTreeUtilsTest\.|SourceWalkerTest\.(copiesRunningBeside|aCancelWhileCopiesRunBeside)|InotifyWatchTest\.|ChangeListTest\.)'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
  "${run[@]}" ctest --test-dir build-tsan --output-on-failure -j"$JOBS" -R "${1:-$pattern}"
