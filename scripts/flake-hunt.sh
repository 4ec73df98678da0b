#!/usr/bin/env bash
# Runs the tests of a built tree again and again under load, to find the tests that fail only
# now and then. Each round is one ctest run over the build (as the tests phase of scripts/test.sh:
# a private home, the offscreen platform, missing peers fail as in CI) beside stress-ng, in one of
# two settings:
#   a  pinned to two processors (taskset -c 0,1), stress-ng --cpu 2 pinned to the same two
#   b  on every processor, beside stress-ng --cpu <2 x cores> (or -l N workers)
# KV_TIME_SCALE is left as CI leaves it (unset: every time limit as written); export it to try
# another factor. At the end it prints a table of the rounds (setting, load average seen, tests,
# failures) and every test that failed, with its round and the file holding that round's output.
#   scripts/flake-hunt.sh                         both settings, 5 rounds each
#   scripts/flake-hunt.sh -s a -n 20 -R 'shell_test:'
#   scripts/flake-hunt.sh -s b -l 4 -j 3          a shared machine: four stress workers, three tests at a time
# Options: -s a|b|ab settings, -n rounds per setting, -R ctest regular expression, -E ctest
# exclusion, -j tests at a time (default: the processors of the setting), -l stress workers of
# setting b, -b build folder (default build), -o output folder (default a new one in /tmp).
# Exit status 0 when no round failed.
set -euo pipefail
cd "$(dirname "$0")/.."
settings=ab rounds=5 include= exclude= jobs= load= build=build out=
while getopts 's:n:R:E:j:l:b:o:h' opt; do
  case $opt in
    s) settings=$OPTARG ;;
    n) rounds=$OPTARG ;;
    R) include=$OPTARG ;;
    E) exclude=$OPTARG ;;
    j) jobs=$OPTARG ;;
    l) load=$OPTARG ;;
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
  esac
done
[ -f "$build/CTestTestfile.cmake" ] || { echo "no built tree in $build (cmake --build $build first)"; exit 2; }
command -v stress-ng >/dev/null || { echo "stress-ng missing (scripts/install-deps.sh installs it)"; exit 2; }
out=${out:-$(mktemp -d "${TMPDIR:-/tmp}/kv-flake-hunt.XXXXXX")}
mkdir -p "$out"
cores=$(nproc --all)

export QT_QPA_PLATFORM=offscreen KV_REQUIRE_PEERS=1
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/kv-runtime-$(id -u)}"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

stress_pid= sampler_pid= home=
stop_round() {
  for pid in $stress_pid $sampler_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  stress_pid= sampler_pid=
  [ -z "$home" ] || rm -rf "$home"
  home=
}
trap stop_round EXIT
trap 'stop_round; exit 130' INT TERM

filter=()
[ -z "$include" ] || filter+=(-R "$include")
[ -z "$exclude" ] || filter+=(-E "$exclude")
summary="$out/summary.txt"
failures="$out/failures.txt"
: >"$summary"
: >"$failures"
printf '%-8s %-6s %-14s %-7s %s\n' setting round load tests failed | tee -a "$summary"
status=0
for setting in $(echo "$settings" | grep -o .); do
  case $setting in
    a) pin=(taskset -c 0,1); stress=(stress-ng --cpu 2 --taskset 0,1 --quiet); n=${jobs:-2} ;;
    b) pin=(); stress=(stress-ng --cpu "${load:-$((2 * cores))}" --quiet); n=${jobs:-$cores} ;;
    *) echo "unknown setting $setting (a or b)"; exit 2 ;;
  esac
  for round in $(seq 1 "$rounds"); do
    log="$out/$setting-round$round.log"
    loads="$out/$setting-round$round.load"
    home=$(mktemp -d "${TMPDIR:-/tmp}/kv-test-home.XXXXXX")
    "${stress[@]}" >/dev/null 2>&1 &
    stress_pid=$!
    # The one-minute load average every five seconds while the round runs.
    (while :; do cut -d' ' -f1 /proc/loadavg; sleep 5; done) >"$loads" &
    sampler_pid=$!
    rc=0
    HOME="$home" "${pin[@]}" ctest --test-dir "$build" --output-on-failure -j"$n" "${filter[@]}" >"$log" 2>&1 || rc=$?
    stop_round
    range=$(sort -g "$loads" | sed -n '1p;$p' | paste -sd- -)
    tests=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
    failed=$(sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' | sed 's/^[[:space:]]*[0-9]* - //' || true)
    count=$(printf '%s' "$failed" | grep -c . || true)
    if [ "$rc" -ne 0 ] && [ "$count" -eq 0 ]; then
      failed="(ctest exit $rc, no test named: see the output)"
      count=1
    fi
    printf '%-8s %-6s %-14s %-7s %s\n' "$setting" "$round" "${range:-?}" "${tests:-?}" "$count" | tee -a "$summary"
    if [ "$count" -gt 0 ]; then
      status=1
      while IFS= read -r test; do
        printf '%s round %s: %s (%s)\n' "$setting" "$round" "$test" "$log" >>"$failures"
      done <<<"$failed"
    fi
  done
done
echo
if [ -s "$failures" ]; then
  echo "failed:"
  cat "$failures"
else
  echo "no failure in any round"
fi
echo "(outputs in $out)"
exit "$status"
