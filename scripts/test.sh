#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test. While those tests run, it
# builds at the lowest priority the libraries that parse hostile input and run worker threads
# (platform, foundation, copyengine) under AddressSanitizer and UBSan, and the copy engine's tests
# under ThreadSanitizer (scripts/test-tsan.sh); then it runs those tests again under the two
# sanitizers, without the multi-gigabyte ones. Each phase ends with a line
# "phase <name>: <seconds> s" (scripts/ci-times.sh collects them); "sanitizer-builds" is the time
# the sanitizer builds took beyond the tests.
#   KV_SANITIZE=0 scripts/test.sh      skip the AddressSanitizer/UBSan pass
#   KV_REQUIRE_PEERS=1 scripts/test.sh a test whose peer tool (zip, unzip, 7zz, a second file
#                                      system, ...) is missing fails instead of skipping
#   KV_TSAN=0 scripts/test.sh          skip the ThreadSanitizer pass
#   KV_TIME_SCALE=2 scripts/test.sh    a slow or busy machine: every time limit of the tests doubled
set -euo pipefail
cd "$(dirname "$0")/.."
phase_start=$SECONDS
phase() {
  echo "phase $1: $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}
scripts/install-deps.sh
phase packages
export CCACHE_BASEDIR="$PWD" CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/kv-runtime-$(id -u)}"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The tests run in a home of their own: a test that reaches past its private folders then meets
# an empty home, never the user's files.
KV_TEST_HOME=$(mktemp -d "${TMPDIR:-/tmp}/kv-test-home.XXXXXX")
trap 'rm -rf "$KV_TEST_HOME"' EXIT
JOBS=$(nproc)

# Without debug information: it only slows the build down here (the sanitizer pass keeps it).
cmake -S . -B build -G Ninja -DKV_DEBUG_INFO=OFF >/dev/null
phase configure
cmake --build build
phase build
scripts/check-test-labels.py build
scripts/check-includes.py
scripts/check-moc-includes.py
scripts/check-bare-codes.py
scripts/check-signal-targets.py
scripts/check-process-waits.py
scripts/check-function-length.py
phase checks
# The sanitizer builds compile at the lowest priority while the tests run: the tests leave about
# a third of the processors idle (waiting for servers, child programs and the disk), and a build
# at nice 19 gets almost nothing while they are busy.
sanitizer_builds() {
  if [ "${KV_SANITIZE:-1}" = 1 ]; then
    cmake -S . -B build-asan -G Ninja -DKV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
    local targets
    targets=$(cmake --build build-asan --target help | sed -n 's/^\(\(platform\|foundation\|copyengine\)\(_[A-Za-z0-9_]*\)\?_test\):.*/\1/p' | grep -v 'Large_test$')
    # shellcheck disable=SC2086
    cmake --build build-asan --target $targets
  fi
  if [ "${KV_TSAN:-1}" = 1 ]; then
    KV_TSAN_STEP=build scripts/test-tsan.sh
  fi
}
builds_log="$KV_TEST_HOME.builds.log"
builds_pid=
if [ "${KV_SANITIZE:-1}" = 1 ] || [ "${KV_TSAN:-1}" = 1 ]; then
  # A session of its own: a failed test phase stops the whole build with it (by its group).
  KV_SANITIZE="${KV_SANITIZE:-1}" KV_TSAN="${KV_TSAN:-1}" \
    setsid nice -n 19 bash -c "set -euo pipefail; $(declare -f sanitizer_builds); sanitizer_builds" >"$builds_log" 2>&1 &
  builds_pid=$!
fi
trap 'if [ -n "$builds_pid" ]; then kill -- -"$builds_pid" 2>/dev/null || true; fi; rm -rf "$KV_TEST_HOME" "$builds_log"' EXIT

HOME="$KV_TEST_HOME" ctest --test-dir build --output-on-failure -j"$JOBS" ${KV_CTEST_ARGS:-}
phase tests

if [ -n "$builds_pid" ]; then
  if ! wait "$builds_pid"; then
    builds_pid=
    tail -n 200 "$builds_log"
    echo "the sanitizer builds failed (above)"
    exit 1
  fi
  builds_pid=
  phase sanitizer-builds
fi

if [ "${KV_SANITIZE:-1}" = 1 ]; then
  HOME="$KV_TEST_HOME" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$JOBS" -L 'platform|foundation|copyengine' -LE long
  phase asan-tests
fi

if [ "${KV_TSAN:-1}" = 1 ]; then
  KV_TSAN_STEP="test" scripts/test-tsan.sh
  phase tsan-tests
fi
