#!/usr/bin/env bash
# Regenerates programs/kelvex/kelvex.order: the functions a backup run of kelvex executes, in the
# order they first run. The link places them side by side at the start of the code, so that a run
# faults in about a dozen 64 KiB windows of the program's code instead of nearly all of them (peak
# memory of the small-file backup, bench/README.md).
#   scripts/code-order.sh [scratch build folder]       default: ${TMPDIR:-/tmp}/kv-code-order
# Builds kelvex and the run benchmarks once more with every basic block reporting its address
# (GCC's -fsanitize-coverage=trace-pc, after inlining, so the names are those of the release
# build; no sibling calls, or a function made of a tail call to the recorder would report its
# caller's address), drives them with small trees (plain backups full and unchanged, per-file
# gzip, one zip, one AES zip, verify, restore) and maps the first-seen addresses to symbol names.
# Rerun it after large changes to the run's code; a stale list only costs memory, never a build.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
scratch="$(realpath -m "${1:-${TMPDIR:-/tmp}/kv-code-order}")"
out="$repo/programs/kelvex/kelvex.order"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
mkdir -p "$scratch"

# The recorder, itself not instrumented: each new block address (less the program's load base)
# is appended to a file per process at once, so runs that end by a signal or _exit() count too.
# Only kelvex records; the benchmarks driving it carry the instrumentation but stay silent.
cat > "$scratch/recorder.c" <<'EOF'
#define _GNU_SOURCE
#include <fcntl.h>
#include <link.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { Slots = 1 << 21 };
static _Atomic uintptr_t seen[Slots];
static uintptr_t base;
static int fd = -1;

static int first(struct dl_phdr_info *info, size_t size, void *data)
{
    (void)size;
    *(uintptr_t *)data = info->dlpi_addr;
    return 1;
}

__attribute__((constructor(101))) static void start(void)
{
    const char *dir = getenv("KV_CODE_TRACE_DIR");
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (!dir || n <= 0)
        return;
    exe[n] = 0;
    const char *name = strrchr(exe, '/');
    if (strcmp(name ? name + 1 : exe, "kelvex") != 0)
        return;
    dl_iterate_phdr(first, &base);
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    char file[4200];
    snprintf(file, sizeof file, "%s/%020lld%09ld-%d.trace", dir, (long long)t.tv_sec, t.tv_nsec, (int)getpid());
    fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void __sanitizer_cov_trace_pc(void)
{
    if (fd < 0)
        return;
    const uintptr_t pc = (uintptr_t)__builtin_return_address(0) - base;
    for (uintptr_t i = (pc * 0x9E3779B97F4A7C15u) >> 43;; i = (i + 1) & (Slots - 1)) {
        uintptr_t slot = atomic_load_explicit(&seen[i], memory_order_relaxed);
        if (slot == pc)
            return;
        if (slot == 0) {
            if (atomic_compare_exchange_strong(&seen[i], &slot, pc)) {
                if (write(fd, &pc, sizeof pc) != sizeof pc)
                    fd = -1;
                return;
            }
            if (slot == pc)
                return;
        }
    }
}
EOF
gcc -O2 -fPIC -c "$scratch/recorder.c" -o "$scratch/recorder.o"

build="$scratch/build"
cover="-fsanitize-coverage=trace-pc -fno-optimize-sibling-calls"
export CCACHE_BASEDIR="$repo"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS="$cover" -DCMAKE_CXX_FLAGS="$cover" \
  -DCMAKE_EXE_LINKER_FLAGS="$scratch/recorder.o" >/dev/null
cmake --build "$build" --target kelvex bench_MemoryBench bench_BackupBench bench_VerifyBench bench_RestoreBench

traces="$scratch/traces"
rm -rf "$traces" "$scratch/work"
mkdir -p "$traces" "$scratch/work"
export KV_CODE_TRACE_DIR="$traces"
# The plain small-file backup first: its code leads the list.
"$build/bench/bench_MemoryBench" 0 10000 "$scratch/work" >/dev/null
"$build/bench/bench_BackupBench" 2000 0 1 "$scratch/work" 0 0 >/dev/null
"$build/bench/bench_BackupBench" 0 0 1 "$scratch/work" 0 300 >/dev/null
"$build/bench/bench_VerifyBench" 2000 0 1 "$scratch/work" >/dev/null
"$build/bench/bench_RestoreBench" 2000 0 1 "$scratch/work" 300 >/dev/null
unset KV_CODE_TRACE_DIR

# Address to the function holding it; names in first-seen order, the runs in the order they ran.
nm -S --defined-only "$build/shell/kelvex" > "$scratch/kelvex.nm"
"$py" - "$scratch/kelvex.nm" "$traces" "$out" <<'EOF'
import bisect, os, struct, sys
syms = []
for line in open(sys.argv[1]):
    parts = line.split(maxsplit=3)
    if len(parts) == 4 and parts[2] in "tTwW" and int(parts[1], 16) > 0:
        syms.append((int(parts[0], 16), int(parts[1], 16), parts[3].strip()))
syms.sort()
starts = [s[0] for s in syms]
# The C runtime's entry and the start-up helpers beside it, which no instrumented unit holds.
order = ["_start", "frame_dummy"]
known = set(order)
for trace in sorted(os.listdir(sys.argv[2])):
    data = open(os.path.join(sys.argv[2], trace), "rb").read()
    for (pc,) in struct.iter_unpack("<Q", data):
        i = bisect.bisect_right(starts, pc) - 1
        if i < 0 or pc >= syms[i][0] + syms[i][1]:
            continue
        name = syms[i][2]
        if name not in known:
            known.add(name)
            order.append(name)
with open(sys.argv[3], "w") as f:
    f.write("".join(n + "\n" for n in order))
print("%d functions from %d runs -> %s" % (len(order), len(os.listdir(sys.argv[2])), sys.argv[3]))
EOF
