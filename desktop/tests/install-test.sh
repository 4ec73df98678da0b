#!/bin/bash
# Installs the built tree into a fresh prefix and runs the installed programs from there: the usage
# text, a backup of the example task, the help pages where the programs look for them, and every
# desktop entry's program and icon. Usage: install-test.sh <build dir>
set -euo pipefail
build=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

# Nothing but the programs, the help, the desktop entries and their icons, the task files' types
# and the desktop's caches of them.
extra=$(cd "$prefix" && find . -type f | grep -Ev '^\./bin/[a-z-]+$|^\./share/kelvane/help/[a-z-]+\.(html|css)$|^\./share/applications/kelvane[a-z-]*\.desktop$|^\./share/icons/hicolor/scalable/apps/kelvane[a-z-]*\.svg$|^\./share/mime/|^\./share/applications/mimeinfo\.cache$' || true)
[ -z "$extra" ] || fail "installed beyond the suite: $extra"
for p in kelvex kelvex-window kvstarter kvwatchdog kvwatchdog-window kvmailsafe kvmailsafe-window kvschedgate; do
  [ -x "$prefix/bin/$p" ] || fail "$p not installed"
done

usage=$("$prefix/bin/kelvex" --help) || fail "kelvex --help failed"
grep -qi 'usage' <<<"$usage" || fail "kelvex --help printed no usage: $usage"

# A backup with the installed kelvex.
KV_KELVEX="$prefix/bin/kelvex" KV_EXAMPLE_DIR="$prefix/example" "$repo/scripts/run-example.sh" >/dev/null \
  || fail "the example backup with the installed kelvex failed"
[ -n "$(find "$prefix/example/home/backup" -type f 2>/dev/null)" ] || fail "the backup wrote no files"
rm -rf "$prefix/example"

# The pages the installed programs open (<bindir>/../share/kelvane/help).
help="$prefix/bin/../share/kelvane/help"
for page in index kv-starter kv-panel kv-task kv-watchdog kv-mailsafe; do
  [ -f "$help/$page.html" ] || fail "help page $page.html not installed"
done

entries=("$prefix"/share/applications/*.desktop)
[ ${#entries[@]} -eq 4 ] || fail "expected 4 desktop entries, found ${#entries[@]}"
for d in "${entries[@]}"; do
  desktop-file-validate "$d" || fail "$(basename "$d") does not validate"
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$d")
  icon=$(sed -n 's/^Icon=//p' "$d")
  [ -x "$prefix/bin/$exec" ] || fail "$(basename "$d"): Exec $exec is not an installed program"
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$(basename "$d"): icon $icon not installed"
done
# What each entry says its program does.
comment() { sed -n 's/^Comment=//p' "$prefix/share/applications/$1.desktop"; }
grep -q 'as they change' <<<"$(comment kelvane-watchdog)" || fail "the watchdog's entry: $(comment kelvane-watchdog)"
grep -q 'restore and move' <<<"$(comment kelvane-mailsafe)" || fail "the mail safe's entry: $(comment kelvane-mailsafe)"
grep -q 'under another account' <<<"$(comment kelvane-starter)" || fail "the starter's entry: $(comment kelvane-starter)"

# A file manager opens each kind of task file with the Control Panel, which takes the file.
if command -v xdg-mime >/dev/null; then
  home=$(mktemp -d)
  trap 'rm -rf "$prefix" "$home"' EXIT
  for ext in buj rsj vfj cuj; do
    type=$(sed -n "s/^[0-9]*:\(application\/x-kelvane-[a-z-]*\):\*\.$ext\$/\1/p" "$prefix/share/mime/globs2" 2>/dev/null || true)
    case $ext in buj) want=backup ;; rsj) want=restore ;; vfj) want=verify ;; cuj) want=cleanup ;; esac
    [ "$type" = "application/x-kelvane-$want-task" ] || fail ".$ext is not declared (\"$type\")"
    # A task file as the programs write it (UTF-16LE with a byte-order mark), typed as a file manager
    # types it: by the declared name pattern, not by its text.
    if command -v gio >/dev/null; then
      printf '\xff\xfe[\0G\0' >"$home/task.$ext"
      seen=$(XDG_DATA_DIRS=$prefix/share:/usr/share gio info -a standard::content-type "$home/task.$ext" |
             sed -n 's/^ *standard::content-type: //p')
      [ "$seen" = "$type" ] || fail "task.$ext is seen as \"$seen\""
    fi
    app=$(HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config \
          XDG_DATA_DIRS=$prefix/share:/usr/share xdg-mime query default "$type")
    [ "$app" = kelvane.desktop ] || fail "$type opens with \"$app\", not the Control Panel"
  done
  grep -q '^Exec=kelvex %f$' "$prefix/share/applications/kelvane.desktop" || fail "the Control Panel's entry takes no file"
elif [ -n "${KV_REQUIRE_PEERS:-}" ]; then
  fail "xdg-mime missing"
fi
echo "install test: ok"
