#!/usr/bin/env bash
# The fresh-machine check: are the README's two commands enough on a new Debian 12?
#
# Usage (as root): tools/fresh-root-check.sh [--ref REF] [--work DIR] [--cache DIR] [--keep]
#
#   Makes a minimal Debian 12 root (`debootstrap --variant=minbase bookworm`) with only git,
#   ca-certificates and sudo added, using this machine's apt sources and npm configuration
#   (copied in at run time), clones this repository into it at REF (default: HEAD), and runs
#   the README's commands there as written, timing each:
#     scripts/run-standin.sh --headless   stopped once it has printed its screenshot's path
#     scripts/test.sh
#   Everything runs in a mount namespace of its own, with proc, sys, /dev, /dev/pts and tmpfs
#   /run, /tmp (and /dev/shm) mounted in the root and the root bind-mounted onto itself
#   (`ip netns exec` needs / to be a mount point); the mounts end with the script, and so do
#   the root's /etc/netns and /run/netns mount when the commands made them. The commands run
#   with a clean environment (env -i: no LANG, as a new root's shell has).
#
#   --work DIR   where the root is made (default /var/tmp/corvane-fresh-root); made afresh
#   --cache DIR  keeps the debootstrap tarball between runs (default /var/tmp/corvane-debootstrap)
#   --keep       leaves the root in place afterwards (default: removed)
# Environment: JOBS is handed to the commands (the test command's parallel build jobs).
# Logs: <work>/logs/{run-standin,test}.log; the times are printed at the end.
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ref=HEAD work=/var/tmp/corvane-fresh-root cache=/var/tmp/corvane-debootstrap keep=0 inner=0
while [ $# -gt 0 ]; do
  case $1 in
    --ref) ref=$2; shift ;;
    --work) work=$2; shift ;;
    --cache) cache=$2; shift ;;
    --keep) keep=1 ;;
    --inner) inner=1 ;;   # internal: the part that runs in the private mount namespace
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "the fresh-root check needs root (debootstrap, chroot, mounts)" >&2; exit 1; }

root=$work/root
logs=$work/logs
say() { printf '\n== %s\n' "$*"; }

# The mirror debootstrap fetches from: the first Debian archive this machine's apt uses for
# bookworm, read at run time (deb822 .sources files or one-line sources.list entries).
mirror() {
  local f uri
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '/^URIs:/ {u=$2} /^Suites:/ && / bookworm( |$)/ {print u; exit}' "$f")
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    uri=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' "$f")
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
  echo "no bookworm archive in this machine's apt sources" >&2
  return 1
}

if [ $inner -eq 0 ]; then
  for tool in debootstrap unshare chroot git; do
    command -v "$tool" >/dev/null || { echo "the fresh-root check needs $tool (apt-get install debootstrap)" >&2; exit 1; }
  done
  commit=$(git -C "$src" rev-parse --verify "$ref^{commit}")
  url=$(mirror)
  # One check per folder at a time, and never a removal through a mount (debootstrap mounts
  # proc in the root while it works; an earlier run that was killed can leave it there).
  mkdir -p "$(dirname "$work")"
  exec 9>"$work.lock"
  flock -n 9 || { echo "another fresh-root check is using $work" >&2; exit 1; }
  if findmnt -rn -o TARGET | grep -q "^$work/"; then
    echo "something is mounted under $work (findmnt shows it); unmount it first" >&2
    exit 1
  fi
  rm -rf "$work"
  mkdir -p "$root" "$logs" "$cache"
  tarball=$cache/bookworm-minbase-git-ca-sudo.tgz
  started=$(date +%s)
  if [ ! -s "$tarball" ]; then
    say "downloading a minimal bookworm with git, ca-certificates and sudo (once; cached in $tarball)"
    debootstrap --variant=minbase --include=git,ca-certificates,sudo \
      --make-tarball="$tarball.part" bookworm "$work/tarball-tmp" "$url" >"$logs/debootstrap-download.log" 2>&1 \
      || { tail -n 20 "$logs/debootstrap-download.log" >&2; exit 1; }
    mv "$tarball.part" "$tarball"
    rm -rf "$work/tarball-tmp"
  fi
  say "making the root in $root (debootstrap --variant=minbase bookworm)"
  debootstrap --variant=minbase --include=git,ca-certificates,sudo \
    --unpack-tarball="$tarball" bookworm "$root" "$url" >"$logs/debootstrap.log" 2>&1 \
    || { tail -n 20 "$logs/debootstrap.log" >&2; exit 1; }
  echo "root made in $(( $(date +%s) - started )) s"

  # This machine's apt configuration, sources and keys, and its name resolution.
  rm -f "$root/etc/apt/sources.list"
  cp -a /etc/apt/. "$root/etc/apt/"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  # Likewise npm's configuration (the run and test commands install the stand-in's chart
  # library with npm ci) and the certificate authorities it and Node are told about, so a
  # machine whose registry access goes through its own authority works the same in the root.
  node_ca=""
  for f in /etc/npmrc /usr/etc/npmrc; do
    [ -f "$f" ] || continue
    mkdir -p "$root$(dirname "$f")"
    cp "$f" "$root$f"
    ca=$(sed -n 's/^cafile *= *//p' "$f")
    [ -n "$ca" ] && [ -f "$ca" ] && mkdir -p "$root$(dirname "$ca")" && cp -L "$ca" "$root$ca"
  done
  if [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$NODE_EXTRA_CA_CERTS" ]; then
    mkdir -p "$root$(dirname "$NODE_EXTRA_CA_CERTS")"
    cp -L "$NODE_EXTRA_CA_CERTS" "$root$NODE_EXTRA_CA_CERTS"
    node_ca=$NODE_EXTRA_CA_CERTS
  fi

  say "cloning the repository at $commit into /root/corvane"
  git clone --quiet --no-hardlinks "$src" "$root/root/corvane"
  git -C "$root/root/corvane" checkout --quiet --detach "$commit"

  set +e
  CORVANE_NODE_CA=$node_ca unshare --mount --propagation private "$0" --inner --work "$work" --cache "$cache"
  code=$?
  set -e
  if [ $keep -eq 0 ]; then
    if findmnt -rn -o TARGET | grep -q "^$root/"; then
      echo "left $root in place: something is still mounted under it" >&2
    else
      rm -rf "$root"
    fi
  fi
  exit $code
fi

# ---------------------------------------------------------------------------------------------
# In the private mount namespace.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"   # as on any machine (the engine uses it)
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
# `ip netns` in the commands makes /etc/netns in the root (the end-to-end harness leaves the
# folder) and mounts the root's /run/netns on itself; both go when the check ends, and only
# when the check's own run made them. A namespace still named there is said first: something
# did not remove its own.
had_etc_netns=0
[ -e "$root/etc/netns" ] && had_etc_netns=1
clean_netns() {
  local left
  left=$(ls -A "$root/run/netns" 2>/dev/null || true)
  [ -n "$left" ] && echo "network namespaces left in the root: $left" >&2
  if mountpoint -q "$root/run/netns"; then umount --recursive --lazy "$root/run/netns"; fi
  if [ $had_etc_netns -eq 0 ] && [ -d "$root/etc/netns" ]; then
    rmdir "$root/etc/netns" 2>/dev/null || echo "left in the root's /etc/netns: $(ls -A "$root/etc/netns")" >&2
  fi
  return 0
}
trap clean_netns EXIT

# A clean environment, as on a new machine's root shell: no locale either (a minbase root sets
# no LANG). Run as `"${in_root[@]}" 'command'`: chroot, env and bash each exec the next, so a
# background run's pid is the command's own.
in_root=(chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash
         PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb)
[ -n "${JOBS:-}" ] && in_root+=(JOBS="$JOBS")
[ -n "${CORVANE_NODE_CA:-}" ] && in_root+=(NODE_EXTRA_CA_CERTS="$CORVANE_NODE_CA")
in_root+=(bash -c)

status=0
say "run command: scripts/run-standin.sh --headless (stopped after its screenshot)"
t0=$(date +%s)
"${in_root[@]}" 'cd /root/corvane && exec scripts/run-standin.sh --headless' >"$logs/run-standin.log" 2>&1 &
runner=$!
shot="" loaded=0
while kill -0 $runner 2>/dev/null; do
  shot=$(sed -n 's/^Screenshot after the first load: //p' "$logs/run-standin.log")
  [ -n "$shot" ] && { loaded=1; break; }
  shot=$(sed -n 's/^The terminal page did not load.*screenshot of what shows: //p' "$logs/run-standin.log")
  [ -n "$shot" ] && break
  sleep 1
done
t_run=$(( $(date +%s) - t0 ))
if [ -n "$shot" ]; then
  # TERM, as Ctrl+C would: a background job's SIGINT is ignored, and the script ends what it
  # started on either.
  kill -TERM $runner 2>/dev/null || true
  wait $runner 2>/dev/null || true
  cp "$root$shot" "$logs/screenshot.png" 2>/dev/null || true
  if [ $loaded -eq 1 ]; then
    echo "terminal page loaded, screenshot after ${t_run} s: $logs/screenshot.png"
  else
    echo "the terminal page did not load (after ${t_run} s): see $logs/screenshot.png" >&2
    tail -n 30 "$logs/run-standin.log" >&2
    status=1
  fi
else
  wait $runner; code=$?
  echo "the run command ended with code $code before any screenshot (after ${t_run} s):" >&2
  tail -n 30 "$logs/run-standin.log" >&2
  status=1
fi

say "test command: scripts/test.sh"
t0=$(date +%s)
set +e
"${in_root[@]}" 'cd /root/corvane && exec scripts/test.sh' >"$logs/test.log" 2>&1
code=$?
set -e
t_test=$(( $(date +%s) - t0 ))
if [ $code -eq 0 ]; then
  echo "passed in ${t_test} s"
else
  echo "failed with code $code after ${t_test} s:" >&2
  tail -n 40 "$logs/test.log" >&2
  status=1
fi

say "summary"
printf '%-42s %6s s  %s\n' "scripts/run-standin.sh --headless" "$t_run" "$([ $loaded -eq 1 ] && echo "terminal page loaded" || echo FAILED)"
printf '%-42s %6s s  %s\n' "scripts/test.sh" "$t_test" "$([ $code -eq 0 ] && echo passed || echo FAILED)"
echo "logs: $logs"
exit $status
