#!/usr/bin/env bash
# Shares the /etc/hosts and /etc/resolv.conf that `ip netns exec` needs among the runs using
# them at the same time (end-to-end harness processes, the run command). `ip netns exec` binds a
# namespace's /etc/netns/NAME/{hosts,resolv.conf} onto the system's files, and onto existing
# ones only; a root made by debootstrap has neither. A run that finds one missing makes it
# empty, and the last run to let go removes what was made so (if it is still empty). Each run is
# named by a pid that lives as long as it does; a run that ended without letting go (killed)
# stops counting at the next release. The record is kept in /etc/netns (beside the files it is
# about, so a private mount of /etc keeps its own), under a lock on that folder.
#   netns-etc.sh acquire PID    before the run's first `ip netns exec`
#   netns-etc.sh release PID    when the run ends
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 acquire|release PID" >&2; exit 2; }
what=$1 pid=$2
state=/etc/netns/.corvane-shared-etc
mkdir -p /etc/netns
exec 9</etc/netns
flock 9

case $what in
  acquire)
    mkdir -p "$state"
    for f in hosts resolv.conf; do
      if [ ! -e "/etc/$f" ] && [ ! -L "/etc/$f" ]; then
        : >"/etc/$f"
        : >"$state/made-$f"
      fi
    done
    : >"$state/user-$pid" ;;
  release)
    [ -d "$state" ] || exit 0
    rm -f "$state/user-$pid"
    for user in "$state"/user-*; do
      [ -e "$user" ] || continue
      kill -0 "${user##*/user-}" 2>/dev/null || rm -f "$user"
    done
    compgen -G "$state/user-*" >/dev/null && exit 0
    for made in "$state"/made-*; do
      [ -e "$made" ] || continue
      f=/etc/${made##*/made-}
      [ -f "$f" ] && [ ! -s "$f" ] && rm -f "$f"
      rm -f "$made"
    done
    rmdir "$state" ;;
  *) echo "usage: $0 acquire|release PID" >&2; exit 2 ;;
esac
