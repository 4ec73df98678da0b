#!/usr/bin/env bash
# Checks bench/peer-table.sh against stand-in benchmarks in a scratch build folder: rows read and
# judged against their goals, a missing peer shown as such, a failing benchmark reported with its
# exit code, one not built named, the pinning of KV_CPUS passed on, one table per set of
# KV_CPU_SETS, each run on its processors. Runs in a second.
# Usage: bench/tests/peer-table-test.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
script=$here/../peer-table.sh
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kv-peer-table-test-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/build/bench"

stub() {
    local name=$1 rc=$2
    shift 2
    {
        echo '#!/usr/bin/env bash'
        echo "grep Cpus_allowed_list /proc/self/status >> '$scratch/$name.cpus'"
        for line in "$@"; do printf 'echo %q\n' "$line"; done
        echo "exit $rc"
    } >"$scratch/build/bench/bench_$name"
    chmod +x "$scratch/build/bench/bench_$name"
}
stub BackupBench 0 \
    "row unchanged-200: ours 0.040 s, peer rsync -a 0.100 s, ratio 0.400" \
    "row unchanged-400: ours 0.090 s, peer rsync -a 0.150 s, ratio 0.600" \
    "row backup-syscalls-200: ours 21.500 calls, peer cp -a 17.400 calls, ratio 1.236"
stub RestoreBench 0 \
    "row restore-200: ours 0.300 s, peer cp -a 0.250 s, ratio 1.200" \
    "row aes-restore: ours 0.900 s, peer 7zz x -p 1.000 s, ratio 0.900, cpu ours 1.300 s, peer 1.000 s, cpu ratio 1.300"
stub VerifyBench 0 \
    "row verify-200-diff: ours 0.070 s, peer diff -rq 0.100 s, ratio 0.700" \
    "row verify-200-rsync: ours 0.070 s, peer rsync -rcn missing"
stub FtpRestoreBench 3 \
    "row ftp-restore-50: ours 0.500 s, peer lftp mirror 0.600 s, ratio 0.833" \
    "lftp: cannot connect"
stub PackBench 0 \
    "row zip-usr-4mb: ours 0.500 s, peer 7zz a -tzip 1.000 s, ratio 0.500, cpu ours 3.000 s, peer 4.000 s, cpu ratio 0.750" \
    "row aes-zip-usr-4mb: ours 0.900 s, peer 7zz a -tzip AES256 1.000 s, ratio 0.900, cpu ours 3.600 s, peer 4.000 s, cpu ratio 0.900" \
    "row mem-zip-usr-4mb: ours 20.000 MiB, peer 7zz a -tzip 30.000 MiB, ratio 0.667" \
    "row gzip-usr-4mb: ours 0.400 s, peer pigz -6 -r 1.000 s, ratio 0.400, cpu ours 2.000 s, peer 1.000 s, cpu ratio 2.000" \
    "row zip-rerun0-usr-4mb: ours 0.300 s, peer 7zz u -tzip 0.250 s, ratio 1.200, cpu ours 0.400 s, peer 0.250 s, cpu ratio 1.600" \
    "row zip-rerun5-usr-4mb: ours 0.400 s, peer 7zz u -tzip 0.300 s, ratio 1.333, cpu ours 0.600 s, peer 0.300 s, cpu ratio 2.000"
stub WatchdogBurst 0 \
    "row watchdog-idle-cpu-400: ours 0.020 s, peer inotifywait 0.000 s, ratio 20.000" \
    "row watchdog-idle-mem-400: ours 24.000 MiB, peer inotifywait 1.900 MiB, ratio 12.632"

failures=0
check() {
    if grep -qF -- "$2" <<<"$output"; then
        echo "ok: $1"
    else
        echo "FAILED: $1: no line with: $2"
        failures=$((failures + 1))
    fi
}

# The last processor this script may use: the check stays inside the caller's pinning.
cpu=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status | tr ',-' '\n\n' | tail -n 1)
output=$(KV_CPUS=$cpu KV_FTP_SERVER=pyftpdlib KV_BENCH_WORK=$scratch "$script" --quick "$scratch/build" 2>&1)
rc=$?
[[ $rc == 1 ]] && echo "ok: a failed benchmark ends the script with 1" || { echo "FAILED: exit code $rc, not 1"; failures=$((failures + 1)); }
check "a row under its goal is met" "| unchanged re-run, 200 files | rsync -a | 0.04 s | 0.10 s | 0.40 × | ≤ 0.5 × | yes |"
check "a row over its goal is not" "| unchanged re-run, 400 files | rsync -a | 0.09 s | 0.15 s | 0.60 × | ≤ 0.5 × | no |"
check "a count of system calls is judged by the count a file" \
    "| system calls a file of a full backup, 200 small files | cp -a | 21.5 calls | 17.4 calls | 1.24 × | ≤ 19 calls a file | no |"
check "the AES row judges time and processor time" \
    "| 0.90 s (CPU 1.30 s) | 1.00 s (CPU 1.00 s) | 0.90 × (CPU 1.30 ×) | ≤ 1.0 × time, ≤ 1.2 × CPU | no |"
check "a row with a goal in seconds judges our figure alone" \
    "| watchdog at rest on 400 files: CPU a minute | inotifywait | 0.02 s | 0.00 s | 20.00 × | ≤ 0.05 s | yes |"
check "a row with a goal in MiB judges our figure alone" \
    "| watchdog at rest on 400 files: resident memory | inotifywait | 24.0 MiB | 1.9 MiB | 12.63 × | ≤ 20 MiB | no |"
check "a missing peer is shown as such" "| rsync -rcn | 0.07 s | peer missing | |"
check "the rows a failed benchmark did print are kept" "| lftp mirror | 0.50 s | 0.60 s | 0.83 × |"
check "the rows it did not print name its exit code" "not measured: bench_FtpRestoreBench exited 3 |"
check "the failure's last lines are shown" "lftp: cannot connect"
check "a benchmark not built is named" "not measured: bench_MemoryBench not built |"
check "the heading names the processors" "processors: $cpu (nproc 1 of $(nproc --all))"
if grep -q "Cpus_allowed_list:[[:space:]]*$cpu\$" "$scratch/VerifyBench.cpus"; then
    echo "ok: the benchmarks run on the processors of KV_CPUS"
else
    echo "FAILED: the benchmarks ran on $(cat "$scratch/VerifyBench.cpus")"
    failures=$((failures + 1))
fi
check "a row with processor times shows the processors kept busy" \
    "| 0.50 s (6.0 busy) | 1.00 s (4.0 busy) | 0.50 × | ≤ 0.8 × | yes |"
check "a row over its goal with processor times is not met" "| 0.90 s (4.0 busy) | 1.00 s (4.0 busy) | 0.90 × | ≤ 0.8 × | no |"
check "a peak at most the peer's is met" "| 7zz a -tzip | 20.0 MiB | 30.0 MiB | 0.67 × | ≤ the peer's | yes |"
check "the gzip row against pigz" "| pigz -6 -r | 0.40 s (5.0 busy) | 1.00 s (1.0 busy) | 0.40 × | ≤ 0.5 × | yes |"
[[ $(grep -c '^## Kelvane beside its peers' <<<"$output") == 1 ]] && echo "ok: one table without KV_CPU_SETS" ||
    { echo "FAILED: not one table"; failures=$((failures + 1)); }

# One table per set of KV_CPU_SETS, each with its benchmarks on its processors; KV_BENCHES runs
# only those named.
all=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)
rm -f "$scratch"/*.cpus
sets_output=$(KV_CPU_SETS="all $cpu" KV_FTP_SERVER=pyftpdlib KV_BENCHES="PackBench VerifyBench" KV_BENCH_WORK=$scratch "$script" --quick "$scratch/build" 2>&1)
rc=$?
[[ $rc == 0 ]] && echo "ok: the chosen benchmarks all ran" || { echo "FAILED: exit code $rc with KV_BENCHES"; failures=$((failures + 1)); }
[[ $(grep -c '^## Kelvane beside its peers' <<<"$sets_output") == 2 ]] && echo "ok: one table per processor set" ||
    { echo "FAILED: not two tables"; failures=$((failures + 1)); }
output=$sets_output
check "the first table is on every processor" "processors: $all (nproc $(nproc) of $(nproc --all))"
check "the second on the set's" "processors: $cpu (nproc 1 of $(nproc --all))"
check "benchmarks left out are not run" "| FTP restore, 50 small files, local pyftpdlib | | | | | ≤ 1.0 × | not measured: bench_FtpRestoreBench not run |"
if [[ ! -e $scratch/BackupBench.cpus ]] && [[ $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' "$scratch/PackBench.cpus" | paste -sd' ') == "$all $cpu" ]]; then
    echo "ok: each set's benchmarks ran on its processors"
else
    echo "FAILED: PackBench ran on $(paste -sd' ' "$scratch/PackBench.cpus"), BackupBench $([[ -e $scratch/BackupBench.cpus ]] && echo ran || echo "did not run")"
    failures=$((failures + 1))
fi
bad=$(KV_CPU_SETS="all" KV_CPUS=$cpu "$script" --quick "$scratch/build" 2>&1)
[[ $? == 2 && $bad == *"give one of them"* ]] && echo "ok: KV_CPUS and KV_CPU_SETS together are refused" ||
    { echo "FAILED: KV_CPUS with KV_CPU_SETS: $bad"; failures=$((failures + 1)); }

if ((failures)); then
    echo "$output"
    exit 1
fi
echo "all passed"
