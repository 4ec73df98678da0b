#!/usr/bin/env bash
# Times the test command as CI runs it: a fresh clone of a commit in a scratch folder, `CI=true
# bash .ci/run` on the chosen processors, and the seconds of each phase it reports (packages,
# configure, build, checks, tests, the sanitizer builds and their tests), then the whole.
#   scripts/ci-times.sh [commit]            all processors, compiler cache off (a cold build)
#   KV_CPUS=0,1 scripts/ci-times.sh         pinned to processors 0 and 1 (taskset)
#   KV_CCACHE=1 scripts/ci-times.sh         with the machine's compiler cache, as CI on a kept machine,
#                                           which clones into the same folder every time: the clone is
#                                           made in ${TMPDIR:-/tmp}/kv-ci-times.cached (a clone in
#                                           another folder missed the cache for a quarter to a half
#                                           of its files, one in the same folder for 2 %)
# The clone and its log stay in the printed folder; KV_KEEP=0 removes the clone after the run.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
commit=$(git -C "$repo" rev-parse --short "${1:-HEAD}")
if [ "${KV_CCACHE:-0}" = 1 ]; then
  work="${TMPDIR:-/tmp}/kv-ci-times.cached"
  rm -rf "$work"
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/kv-ci-times.XXXXXX")
fi
# As a clone CI makes: tests run the built programs under throwaway accounts, which must reach them.
chmod 755 "$work"
git clone -q "$repo" "$work/clone"
git -C "$work/clone" checkout -q "$(git -C "$repo" rev-parse "$commit")"
# An older commit's test command does not report its phases: it gets this one's, which runs the
# same phases.
if ! grep -q '^phase()' "$work/clone/scripts/test.sh"; then
  cp "$repo/scripts/test.sh" "$work/clone/scripts/test.sh"
  echo "(the clone's scripts/test.sh replaced by this tree's, for its phase lines)"
fi
pin=()
if [ -n "${KV_CPUS:-}" ]; then
  pin=(taskset -c "$KV_CPUS")
fi
if [ "${KV_CCACHE:-0}" != 1 ]; then
  export CCACHE_DISABLE=1
fi
start=$SECONDS
status=0
(cd "$work/clone" && CI=true "${pin[@]}" bash .ci/run) >"$work/run.log" 2>&1 || status=$?
total=$((SECONDS - start))
echo "commit $commit on ${KV_CPUS:-all} processors ($("${pin[@]}" nproc) cores), compiler cache $([ "${KV_CCACHE:-0}" = 1 ] && echo on || echo off)"
grep '^phase ' "$work/run.log" || true
grep -E 'tests passed|tests failed' "$work/run.log" || true
echo "total: $total s, exit $status (log: $work/run.log)"
if [ "${KV_KEEP:-1}" = 0 ]; then
  rm -rf "$work/clone"
fi
exit "$status"
