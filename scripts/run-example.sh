#!/usr/bin/env bash
# Backs up the example task of the repository with the real program: installs what is missing,
# builds kelvex and runs examples/Example.buj unattended (-force -prompt:quiet).
#
# The run happens in a private home below the build folder (settings, task copy, logs), so it
# never touches your own Kelvane settings, and the task file in the repository stays unchanged.
# The task backs up "source" of that home (a fresh copy of examples/source) into its "backup".
#   KV_EXAMPLE_DIR=/some/dir scripts/run-example.sh   run there instead of build/example
#   KV_KELVEX=/path/to/kelvex scripts/run-example.sh  use that program; no install, no build
# Exit code: kelvex's (0 when the backup succeeded).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

if [ -z "${KV_KELVEX:-}" ]; then
  scripts/install-deps.sh
  export CCACHE_BASEDIR="$repo" CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target kelvex
  KV_KELVEX=$repo/build/shell/kelvex
fi

run=${KV_EXAMPLE_DIR:-$repo/build/example}
rm -rf "$run"
mkdir -p "$run/home" "$run/settings" "$run/logs" "$run/runtime"
chmod 700 "$run/runtime"
cp -r examples/source "$run/home/source"
cp examples/Example.buj "$run/Example.buj"

set +e
env HOME="$run/home" XDG_CONFIG_HOME="$run/home/.config" XDG_DATA_HOME="$run/home/.local/share" \
    XDG_CACHE_HOME="$run/home/.cache" XDG_RUNTIME_DIR="$run/runtime" \
    "$KV_KELVEX" -ini:"$run/settings/Kelvex.ini" -logdir:"$run/logs" -noupdate \
    -force -prompt:quiet "$run/Example.buj"
code=$?
set -e

log=$(ls -t "$run"/logs/*.log 2>/dev/null | grep -v '/KvErrors\.log$' | head -n 1 || true)
echo
echo "Source:  $run/home/source"
echo "Backup:  $run/home/backup"
echo "Log:     ${log:-(none written)}"
echo "Exit code of kelvex: $code"
exit "$code"
