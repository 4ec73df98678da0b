#!/usr/bin/env bash
# A storm of file operations with folder renames and moves under a running kvwatchdog, then
# backups on request until the destination mirrors the tree (diff -r; files deleted or renamed
# away stay in the destination and are left aside). Reports how long after the last change the
# destination was complete, and the processor time the idle program then takes.
#   scripts/watchdog-storm.sh [kvwatchdog] [operations]     defaults: build/shell/kvwatchdog 20000
# Ends with exit code 1 when the destination is not complete within KV_STORM_BOUND seconds (120).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "${1:-$repo/build/shell/kvwatchdog}")"
ops="${2:-20000}"
bound="${KV_STORM_BOUND:-120}"
py=/usr/bin/python3
[ -x "$py" ] || py=python3

home=$(mktemp -d "${TMPDIR:-/tmp}/kv-watchdog-storm.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    wait "$pid" || true
  fi
  [ "${KV_KEEP:-0}" = 1 ] || rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/src" "$home/dst" "$home/tasks" "$home/.config/Kelvex6" "$home/run"
chmod 700 "$home/run"

# The task and the watchdog's settings, UTF-16LE with a byte-order mark as the suite writes them.
"$py" - "$home" <<'EOF'
import sys
home = sys.argv[1]
def write(name, text):
    with open(name, "wb") as f:
        f.write(b"\xff\xfe" + text.replace("\n", "\r\n").encode("utf-16-le"))
task = home + "/tasks/storm.buj"
write(task, "[Global]\nDestMode=1\nDestination=%s/dst\nCompress=0\nDirCount=1\n[Dir000]\nSource=%s/src\nBackupMode=1\n"
      % (home, home))
write(home + "/.config/Kelvex6/KvWatchdog.ini",
      "[Config]\nInterval=-1\nWriteLog=1\nCount=1\n[Monitor00]\nBackupTask=%s\nDirectory=%s/src\n" % (task, home))
EOF

export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen
"$program" -force >"$home/stdout.log" 2>&1 &
pid=$!
socket="$home/run/KvWatchdogForce-$(id -u)"
for _ in $(seq 200); do [ -S "$socket" ] && break; sleep 0.05; done
[ -S "$socket" ] || { echo "kvwatchdog did not start"; exit 1; }

# The storm, then requests until the copy of the tree is complete.
"$py" - "$home" "$ops" "$bound" "$pid" <<'EOF'
import os, random, shutil, socket, subprocess, sys, time
home, ops, bound, pid = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
src = home + "/src"
copy = home + "/dst" + src          # the full-structure layout: the source path below the destination
sock = home + "/run/KvWatchdogForce-%d" % os.getuid()

def request():
    try:
        s = socket.socket(socket.AF_UNIX)
        s.settimeout(5)
        s.connect(sock)
        s.sendall(b"1\n")
        s.makefile().readline()
        s.close()
    except OSError:
        pass

def missing():
    wrong = 0
    for d, _, files in os.walk(src):
        for f in files:
            p = os.path.join(d, f)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            t = copy + p[len(src):]
            try:
                with open(p, "rb") as a, open(t, "rb") as b:
                    if a.read() != b.read():
                        wrong += 1
            except OSError:
                wrong += 1
    return wrong

def cpu_seconds():
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

rnd = random.Random(20000)
folders = ["d%d" % i for i in range(12)]
for f in folders:
    os.makedirs(os.path.join(src, f))
renames = moves = 0
start = time.monotonic()
for op in range(ops):
    folder = os.path.join(src, rnd.choice(folders))
    kind = rnd.random()
    if kind < 0.70:
        with open(os.path.join(folder, "n%d.txt" % rnd.randrange(600)), "w") as f:
            f.write("%d\n" % op * rnd.randrange(1, 40))
    elif kind < 0.85:
        try:
            os.remove(os.path.join(folder, "n%d.txt" % rnd.randrange(600)))
        except OSError:
            pass
    elif kind < 0.9975:
        # A file moved to another folder.
        other = os.path.join(src, rnd.choice(folders))
        try:
            os.rename(os.path.join(folder, "n%d.txt" % rnd.randrange(600)), os.path.join(other, "m%d.txt" % op))
        except OSError:
            pass
    else:
        i = rnd.randrange(len(folders))
        old = folders[i]
        if rnd.random() < 0.5:
            new = "r%d" % op
            renames += 1
        else:
            # Into another folder.
            j = rnd.randrange(len(folders))
            if folders[j] == old or folders[j].startswith(old + "/"):
                continue
            new = folders[j] + "/m%d" % op
            moves += 1
        os.rename(os.path.join(src, old), os.path.join(src, new))
        folders = [new + f[len(old):] if f == old or f.startswith(old + "/") else f for f in folders]
    if op % 997 == 0:
        request()
last_change = time.monotonic()
files = sum(len(fs) for _, _, fs in os.walk(src))
print("storm: %d operations (%d folder renames, %d folder moves) in %.1f s; %d files in %d folders"
      % (ops, renames, moves, last_change - start, files, len(folders)))

lag = None
while time.monotonic() - last_change < bound:
    request()
    time.sleep(0.5)
    if missing() == 0:
        lag = time.monotonic() - last_change
        break
if lag is None:
    print("NOT COMPLETE after %.0f s: %d files without a current copy" % (bound, missing()))
    sys.exit(1)
print("destination complete %.1f s after the last change" % lag)
diff = subprocess.run(["diff", "-r", src, copy], capture_output=True, text=True)
differing = [l for l in diff.stdout.splitlines() if not l.startswith("Only in " + copy)]
print("diff -r: %d lines apart from files only in the destination" % len(differing))
if differing:
    print("\n".join(differing[:20]))
    sys.exit(1)
# The idle program: processor time over ten quiet seconds.
time.sleep(2)
before = cpu_seconds()
time.sleep(10)
print("idle: %.2f %% of one processor over 10 s" % ((cpu_seconds() - before) * 10))
EOF
kill -0 "$pid" || { echo "kvwatchdog ended during the storm"; exit 1; }
echo "error lines in the log: $(cat "$home"/.config/Kelvex6/KvWatchdog*.log | grep -c ' \*\*\* ' || true)"
