#!/usr/bin/env bash
# Kelvane beside the tools users pick instead, in one run: runs the benchmarks that measure the
# rows of the peer table (rounds interleaved, medians of three), collects their "row" lines and
# prints one Markdown table with the goal of each row and whether it is met; with KV_CPU_SETS, one
# table per set of processors.
#
# Usage: [KV_CPUS=0,1 | KV_CPU_SETS="all 0-3 0-1"] [KV_BENCHES="PackBench ..."]
#        [KV_FTP_SERVER=vsftpd|pyftpdlib] [KV_BENCH_WORK=folder]
#        bench/peer-table.sh [--quick] [build folder holding bench/, default build]
#
#   KV_CPUS        pins every benchmark, the program and the peers to these processors (taskset -c)
#   KV_CPU_SETS    runs the benchmarks once per set, each pinned as KV_CPUS pins them ("all": not
#                  pinned), and prints a table for each
#   KV_BENCHES     runs only these benchmarks (their rows of the others stay "not run")
#   KV_FTP_SERVER  the local FTP server of the FTP rows: vsftpd (default as root) or pyftpdlib
#   KV_BENCH_WORK  where the benchmarks make their trees (default the temporary folder; the full
#                  run needs about 4 GB there)
#   --quick        small sizes: only checks that every row appears
#
# The FTP rows need a build with tests (the server fixture); vsftpd needs root. A peer that is not
# installed gives "peer missing", a benchmark that fails its exit code; the script then ends with 1.
set -u
export LC_ALL=C

usage() { sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; }

quick=0
build=build
for arg in "$@"; do
    case $arg in
    --quick) quick=1 ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "unknown option: $arg" >&2; usage >&2; exit 2 ;;
    *) build=$arg ;;
    esac
done

# The processor sets of the tables: KV_CPU_SETS, else KV_CPUS, else all ("all": not pinned).
if [[ -n ${KV_CPU_SETS:-} && -n ${KV_CPUS:-} ]]; then
    echo "KV_CPUS and KV_CPU_SETS: give one of them" >&2
    exit 2
fi
read -r -a cpu_sets <<<"${KV_CPU_SETS:-${KV_CPUS:-all}}"
for set in "${cpu_sets[@]}"; do
    if [[ $set != all ]] && ! taskset -c "$set" true 2>/dev/null; then
        echo "processors $set: not a processor list taskset takes" >&2
        exit 2
    fi
done
server=${KV_FTP_SERVER:-$( ((EUID == 0)) && echo vsftpd || echo pyftpdlib)}
case $server in
vsftpd) servers=2 ;;
pyftpdlib) servers=0 ;;
*) echo "KV_FTP_SERVER=$server: vsftpd or pyftpdlib" >&2; exit 2 ;;
esac
work=${KV_BENCH_WORK:-${TMPDIR:-/tmp}}
logs=$(mktemp -d "${TMPDIR:-/tmp}/kv-peer-table-XXXXXX") || exit 2
benches=(BackupBench RestoreBench VerifyBench FtpRestoreBench MemoryBench PackBench WatchdogBurst)
if [[ -n ${KV_BENCHES:-} ]]; then
    read -r -a chosen <<<"$KV_BENCHES"
    for name in "${chosen[@]}"; do
        if [[ " ${benches[*]} " != *" $name "* ]]; then
            echo "KV_BENCHES: $name is none of ${benches[*]}" >&2
            exit 2
        fi
    done
    benches=("${chosen[@]}")
fi

# The size part of a row key, as the benchmarks write it: 10000 gives 10k, 1000 stays 1000.
count_key() { if (($1 >= 10000 && $1 % 1000 == 0)); then echo "$(($1 / 1000))k"; else echo "$1"; fi; }
mib_key() { if (($1 % 1024 == 0)); then echo "$(($1 / 1024))gib"; else echo "$1mib"; fi; }

if ((quick)); then
    small=200 large=400 aes=100 ftp=50 ftp_mib=8 corpus=4 start=100 idle=2 deep=300
else
    small=10000 large=100000 aes=6600 ftp=1000 ftp_mib=1024 corpus=300 start=1000 idle=20 deep=6900
fi
ftp_big=$((ftp_mib >= 1024 && ftp_mib % 1024 == 0 ? ftp_mib / 1024 : ftp_mib))
ftp_big_unit=$( ((ftp_mib >= 1024 && ftp_mib % 1024 == 0)) && echo GiB || echo MiB)

# The rows in the issue's order: key|benchmark|work|goal kind|goal
# (goal kinds: ratio, at most that ratio; mib, ours at most that many MiB; aes, time and processor
# ratios; peer, ours at most the peer's figure; calls, ours at most that many system calls a file;
# secs, ours at most that many seconds)
rows=(
    "aes-restore|RestoreBench|restore of an AES-256 zip of $aes files, no spare core (one processor)|aes|1.0 1.2"
    "unchanged-$(count_key $small)|BackupBench|unchanged re-run, $small files|ratio|0.5"
    "unchanged-$(count_key $large)|BackupBench|unchanged re-run, $large files|ratio|0.5"
    "restore-$(count_key $small)|RestoreBench|restore of a plain backup of $small files|ratio|1.0"
    "verify-$(count_key $small)-diff|VerifyBench|verify of a plain backup of $small files|ratio|0.8"
    "verify-$(count_key $small)-rsync|VerifyBench|verify of a plain backup of $small files|ratio|0.6"
    "ftp-restore-$(count_key $ftp)|FtpRestoreBench|FTP restore, $ftp small files, local $server|ratio|1.0"
    "ftp-restore-$(mib_key $ftp_mib)|FtpRestoreBench|FTP restore, one $ftp_big $ftp_big_unit file, local $server|ratio|1.0"
    "gzip-one-core|MemoryBench|gzip per file on one core, $corpus MiB of 1-64 KiB files|ratio|1.1"
    "mem-gzip-${corpus}mb|MemoryBench|peak memory: per-file gzip of a $corpus MiB corpus|mib|32"
    "mem-backup-$(count_key $small)|MemoryBench|peak memory: backup of $small small files|ratio|1.5"
    "zip-usr-${corpus}mb|PackBench|one zip archive of $corpus MiB of /usr files|ratio|0.8"
    "aes-zip-usr-${corpus}mb|PackBench|one AES-256 zip archive of $corpus MiB of /usr files|ratio|0.8"
    "mem-zip-usr-${corpus}mb|PackBench|peak memory: one zip archive (plain or AES) of $corpus MiB of /usr files|peer|"
    "gzip-usr-${corpus}mb|PackBench|gzip per file of $corpus MiB of /usr files|ratio|0.5"
    "zip-rerun0-usr-${corpus}mb|PackBench|one zip archive of $corpus MiB of /usr files made again, source unchanged, beside 7zz u|ratio|1.5"
    "zip-rerun5-usr-${corpus}mb|PackBench|one zip archive made again with 5 % of the files changed, beside 7zz u|ratio|1.5"
    "backup-cpu-$(count_key $small)|BackupBench|processor time of a full backup, $small small files|ratio|1.5"
    "backup-syscalls-$(count_key $small)|BackupBench|system calls a file of a full backup, $small small files|calls|19"
    "backup-$(count_key $start)|BackupBench|full backup of $start small files (start included)|ratio|1.5"
    "deep-$(count_key $deep)|BackupBench|full backup of $deep files in many small folders (1.5 a folder, 5-10 deep)|ratio|0.8"
    "deep-stat-$(count_key $deep)|BackupBench|looks at files (stat family) a file, same tree|calls|10"
    "watchdog-burst-$(count_key $small)|WatchdogBurst|watchdog: burst of $small new small files mirrored|ratio|0.8"
    "watchdog-copy-1000|WatchdogBurst|watchdog: 1,000 copies beside the backup run's|ratio|1.1"
    "watchdog-idle-cpu-$(count_key $large)|WatchdogBurst|watchdog at rest on $large files: CPU a minute|secs|0.05"
    "watchdog-idle-mem-$(count_key $large)|WatchdogBurst|watchdog at rest on $large files: resident memory|mib|20"
)

row_re='^row ([^:]+): ours ([0-9.]+) (s|MiB|calls), peer (.+) ([0-9.]+) (s|MiB|calls), ratio ([0-9.]+)(, cpu ours ([0-9.]+) s, peer ([0-9.]+) s, cpu ratio ([0-9.]+))?$'
missing_re='^row ([^:]+): ours ([0-9.]+) (s|MiB|calls), peer (.+) missing$'

# Runs bench_Name with its arguments (pinned when asked), keeps its output in the log folder of
# the set and takes in its row lines.
run_bench() {
    local name=$1
    shift
    local exe=$build/bench/bench_$name log=$set_logs/$name.log line
    if [[ " ${benches[*]} " != *" $name "* ]]; then
        return
    fi
    if [[ ! -x $exe ]]; then
        status[$name]="not built"
        echo "bench_$name: not built ($exe)" >&2
        return
    fi
    echo "bench_$name $* ${pin[*]:+(${pin[*]}) }..." >&2
    local start=$SECONDS
    "${pin[@]}" "$exe" "$@" >"$log" 2>&1
    local rc=$?
    took[$name]=$((SECONDS - start))
    if ((rc == 0)); then
        status[$name]=ok
    else
        status[$name]="exited $rc"
        echo "bench_$name exited $rc after ${took[$name]} s; its last lines:" >&2
        tail -n 5 "$log" | sed 's/^/    /' >&2
    fi
    while IFS= read -r line; do
        if [[ $line =~ $row_re ]]; then
            local key=${BASH_REMATCH[1]}
            ours[$key]=${BASH_REMATCH[2]} unit[$key]=${BASH_REMATCH[3]} peer[$key]=${BASH_REMATCH[4]}
            theirs[$key]=${BASH_REMATCH[5]} ratio[$key]=${BASH_REMATCH[7]}
            cpu_ours[$key]=${BASH_REMATCH[9]} cpu_theirs[$key]=${BASH_REMATCH[10]} cpu_ratio[$key]=${BASH_REMATCH[11]}
        elif [[ $line =~ $missing_re ]]; then
            local key=${BASH_REMATCH[1]}
            ours[$key]=${BASH_REMATCH[2]} unit[$key]=${BASH_REMATCH[3]} peer[$key]=${BASH_REMATCH[4]}
            theirs[$key]=missing
        else
            echo "bench_$name: unreadable row line: $line" >&2
        fi
    done < <(grep '^row ' "$log")
}

at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 <= b + 0) }'; }
figure() {
    case $2 in
    MiB) printf '%.1f MiB' "$1" ;;
    calls) printf '%.1f calls' "$1" ;;
    *) printf '%.2f s' "$1" ;;
    esac
}
# The processors a run kept busy: its processor time over its time.
busy() { awk -v c="$1" -v t="$2" 'BEGIN { if (t > 0) printf " (%.1f busy)", c / t }'; }

# Runs the benchmarks on the processors of Set and prints their table; failed=1 when one failed.
one_table() {
    local set=$1
    pin=()
    [[ $set != all ]] && pin=(taskset -c "$set")
    set_logs=$logs
    ((${#cpu_sets[@]} > 1)) && set_logs=$logs/cpus-${set//,/_}
    mkdir -p "$set_logs"
    unset status took ours unit peer theirs ratio cpu_ours cpu_theirs cpu_ratio
    declare -gA status took ours unit peer theirs ratio cpu_ours cpu_theirs cpu_ratio
    local load started elapsed
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    started=$SECONDS
    run_bench BackupBench "$start,$small,$large" 0 1 "$work" 0 0 0 0 "$deep"
    run_bench RestoreBench "$small" 0 1 "$work" 0 "$aes"
    run_bench VerifyBench "$small" 0 1 "$work"
    run_bench FtpRestoreBench "$ftp" "$work" "$servers" 1 "$ftp_mib"
    run_bench MemoryBench "$corpus" "$small" "$work" 0 1
    run_bench PackBench "$corpus" "$work"
    run_bench WatchdogBurst "$small" "$large" "$idle" "$work"
    elapsed=$((SECONDS - started))

    local build_type cpus
    build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)
    echo
    echo "## Kelvane beside its peers$( ((quick)) && echo ' (--quick: small sizes, figures not meaningful)')"
    echo
    cpus=$set
    [[ $set == all ]] && cpus=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'); processors: $cpus (nproc $("${pin[@]}" nproc) of $(nproc --all));" \
        "build: $build (${build_type:-no build type}); load average before the table: $load"
    echo
    echo "| Work | Peer | Ours | Peer's figure | Ratio | Goal | Met |"
    echo "|---|---|---|---|---|---|---|"
    local row key bench work_text kind goal goal_text goal_time goal_cpu why ours_text theirs_text ratio_text met
    for row in "${rows[@]}"; do
        IFS='|' read -r key bench work_text kind goal <<<"$row"
        case $kind in
        aes) read -r goal_time goal_cpu <<<"$goal"; goal_text="≤ $goal_time × time, ≤ $goal_cpu × CPU" ;;
        mib) goal_text="≤ $goal MiB" ;;
        calls) goal_text="≤ $goal calls a file" ;;
        secs) goal_text="≤ $goal s" ;;
        peer) goal_text="≤ the peer's" ;;
        *) goal_text="≤ $goal ×" ;;
        esac
        if [[ -z ${ours[$key]:-} ]]; then
            why=${status[$bench]:-not run}
            [[ $why == ok ]] && why="printed no row $key"
            echo "| $work_text | | | | | $goal_text | not measured: bench_$bench $why |"
            continue
        fi
        ours_text=$(figure "${ours[$key]}" "${unit[$key]}")
        if [[ ${theirs[$key]} == missing ]]; then
            met=unknown
            if [[ $kind == mib || $kind == calls || $kind == secs ]]; then at_most "${ours[$key]}" "$goal" && met=yes || met=no; fi
            echo "| $work_text | ${peer[$key]} | $ours_text | peer missing | | $goal_text | $met |"
            continue
        fi
        theirs_text=$(figure "${theirs[$key]}" "${unit[$key]}")
        ratio_text=$(printf '%.2f ×' "${ratio[$key]}")
        case $kind in
        aes)
            ours_text+=$(printf ' (CPU %.2f s)' "${cpu_ours[$key]:-0}")
            theirs_text+=$(printf ' (CPU %.2f s)' "${cpu_theirs[$key]:-0}")
            ratio_text+=$(printf ' (CPU %.2f ×)' "${cpu_ratio[$key]:-0}")
            met=no
            at_most "${ratio[$key]}" "$goal_time" && at_most "${cpu_ratio[$key]:-999}" "$goal_cpu" && met=yes
            ;;
        mib | calls | secs) met=no; at_most "${ours[$key]}" "$goal" && met=yes ;;
        peer) met=no; at_most "${ours[$key]}" "${theirs[$key]}" && met=yes ;;
        *)
            # Rows with processor times show how many processors each side kept busy.
            if [[ -n ${cpu_ours[$key]:-} ]]; then
                ours_text+=$(busy "${cpu_ours[$key]}" "${ours[$key]}")
                theirs_text+=$(busy "${cpu_theirs[$key]}" "${theirs[$key]}")
            fi
            met=no; at_most "${ratio[$key]}" "$goal" && met=yes
            ;;
        esac
        echo "| $work_text | ${peer[$key]} | $ours_text | $theirs_text | $ratio_text | $goal_text | $met |"
    done
    echo
    local name state
    for name in "${benches[@]}"; do
        state=${status[$name]:-not run}
        [[ $state != ok ]] && failed=1
        echo "- bench_$name: $state${took[$name]:+ in ${took[$name]} s}"
    done
    echo "- benchmarks on these processors: $elapsed s; their output: $set_logs"
}

failed=0
started_all=$SECONDS
for set in "${cpu_sets[@]}"; do
    one_table "$set"
done
((${#cpu_sets[@]} > 1)) && echo && echo "Whole run: $((SECONDS - started_all)) s for ${#cpu_sets[@]} processor sets; the output: $logs"
exit $failed
