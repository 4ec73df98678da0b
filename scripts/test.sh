#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
#   scripts/test.sh            release build with tests
#   KV_SANITIZE=1 scripts/test.sh   the same under AddressSanitizer and UBSan (build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD=${KV_BUILD_DIR:-build}
SAN=OFF
if [ "${KV_SANITIZE:-0}" = 1 ]; then BUILD=${KV_BUILD_DIR:-build-asan}; SAN=ON; fi
export CCACHE_BASEDIR="$PWD" CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/kv-runtime-$(id -u)}"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cmake -S . -B "$BUILD" -G Ninja -DKV_SANITIZE=$SAN >/dev/null
cmake --build "$BUILD"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" ${KV_CTEST_ARGS:-}
