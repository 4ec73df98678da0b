#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for SECONDS (default 60)
# on its seed corpus in fuzz/corpus/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
      -DKV_FUZZ=ON -DKV_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzz_IniFuzz fuzz_ZipReadFuzz
for f in ini:IniFuzz zip:ZipReadFuzz; do
  corpus=${f%%:*}; name=${f##*:}
  work=$(mktemp -d)
  cp fuzz/corpus/"$corpus"/* "$work"/
  build-fuzz/fuzz/fuzz_"$name" -max_total_time="$SECONDS_EACH" -print_final_stats=1 "$work"
  rm -rf "$work"
done
