#!/usr/bin/env bash
# Installs every Debian package the build, the tests and their peers need. Idempotent: returns at
# once when all are present. Needs root (or sudo) only when something is missing.
set -euo pipefail
PKGS=(
  g++ cmake ninja-build pkg-config ccache gettext lld
  qt6-base-dev qt6-svg-dev libpcre2-dev libssl-dev zlib1g-dev libacl1-dev
  libgtest-dev libgmock-dev fonts-dejavu-core
  gzip zip unzip 7zip attr acl openssl desktop-file-utils xdg-user-dirs hostname python3
  python3-pyftpdlib vsftpd lftp python3-aiosmtpd file xxd util-linux strace diffutils
  curl  # the FTP tests read uploads back with an independent client
  poppler-utils  # the viewer tests read printed PDFs back with pdftotext
  rsync time pigz lsyncd inotify-tools  # the benchmarks time kelvex beside rsync -a, cp -a, pigz, lsyncd and inotifywait
  # and read peak memory with time -v
  xvfb xdotool  # the window program's progress window is driven on an X server of its own
  libxcb1-dev  # the starter lists and closes other programs' windows through the X window manager's list
  libxcb-res0-dev  # and asks the X server (X-Resource) which local process created each window
  openbox x11-utils  # a window manager under Xvfb: the stacking order and client list xprop reads, xmessage (a window that names no process)
  tint2  # a panel with a system tray under openbox: where the tray icon and its balloon show
  xdg-utils shared-mime-info  # the install test asks xdg-mime which entry opens a task file; help fails as when xdg-open has no way
  fuse3 python3-fusepy  # a FUSE mount that stops answering, below a source folder
  btrfs-progs lvm2  # snapshots of the source volume: btrfs in a loop image, LVM where device-mapper exists
  cron systemd  # the scheduler's cron backend fires through cron; its systemd units are checked with systemd-analyze
  trash-cli  # the cleanup tests read the Trash with trash-list
  dbus-daemon  # a private bus stands in for logind's and for the desktop's notification service
  sudo  # the starter runs groups under another account through a sudoers rule without a password
  stress-ng  # scripts/flake-hunt.sh runs the tests beside a processor load
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
