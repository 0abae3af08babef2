#!/usr/bin/env bash
# Builds Corvane for the stand-in exchange and runs it against one, on this machine only.
#
# Usage: scripts/run-standin.sh [--no-install] [--headless] [--test-page]
# Environment: JOBS (parallel build jobs, default: the number of cores, at most 8).
#
#   Installs the Debian packages it needs (scripts/install-deps.sh run; needs root or sudo when
#   any are missing), builds build-standin/ (the test certificate's path is fixed there at
#   configure time), makes the certificate, and starts the stand-in exchange
#   (tests/exchange/server.py) and the program in a network namespace of their own, where the
#   exchange's hosts resolve to loopback addresses and the exchange listens on port 443:
#     as root:      with `ip netns`;
#     as a user:    with `unshare --user --map-root-user --net --mount` and a bind-mounted hosts
#                   file, where unprivileged user namespaces are allowed.
#   With DISPLAY set (and without --headless) the window opens on your desktop; otherwise under
#   Xvfb with openbox. After the terminal page's first load it writes a screenshot and prints
#   where. Closing the window, Ctrl+C or the end of the script cleans everything up.
#   The window opens the stand-in's trading page (a live chart, order book and trades, as a real
#   terminal is); --test-page opens its page of test links and buttons instead (outside links,
#   notifications, chart windows, fullscreen, the browser sign-in).
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${CORVANE_STANDIN_BUILD:-$src/build-standin}
out=${CORVANE_STANDIN_OUT:-$build/run-standin}   # logs and the screenshot
python=/usr/bin/python3
app_host=terminal.corvane.example   # read from the build below
install=1 headless=0 inner=0 test_page=0

while [ $# -gt 0 ]; do
  case $1 in
    --no-install) install=0 ;;
    --headless) headless=1 ;;
    --test-page) test_page=1 ;;
    --inner) inner=1 ;;        # internal: the part that runs inside the namespace
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

# ---------------------------------------------------------------------------------------------
# Inside the namespace: network, X, bus, exchange, program.
if [ $inner -eq 1 ]; then
  app_host=$(cache_value CORVANE_APP_HOST)
  api_host=$(cache_value CORVANE_API_HOST)
  site=$(cache_value CORVANE_SITE_DOMAIN)
  cert=$(cache_value CORVANE_TEST_CERT)
  key=${cert%.pem}-key.pem
  program=$(find "$build" -type f -name corvane -perm -u+x | head -n1)
  pids=()
  cleanup() {
    trap - EXIT INT TERM
    for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
  }
  trap cleanup EXIT
  trap 'echo "stopping"; exit 130' INT TERM

  ip link set lo up
  # The engine's resolver wants an address besides 127.0.0.1 before it resolves anything.
  ip addr add 127.0.0.2/8 dev lo
  ip addr add 127.0.0.4/8 dev lo
  if [ -n "${CORVANE_STANDIN_HOSTS:-}" ]; then   # unshare: no /etc/netns, so bind one here
    mount --bind "$CORVANE_STANDIN_HOSTS" /etc/hosts
    mount --bind "$CORVANE_STANDIN_RESOLV" /etc/resolv.conf
  fi

  export NO_AT_BRIDGE=1 GDK_BACKEND=x11
  if [ $headless -eq 1 ] || [ -z "${DISPLAY:-}" ]; then
    Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp >"$out/display" 2>"$out/Xvfb.log" &
    pids+=($!)
    for _ in $(seq 50); do [ -s "$out/display" ] && break; sleep 0.1; done
    export DISPLAY=:$(head -n1 "$out/display")
    openbox --sm-disable >"$out/openbox.log" 2>&1 &
    pids+=($!)
    headless=1
  fi
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ $headless -eq 1 ]; then
    rm -f "$out/bus"
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$out/bus" \
      >"$out/dbus.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do [ -S "$out/bus" ] && break; sleep 0.1; done
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$out/bus"
  fi

  : >"$out/exchange.jsonl"
  page=trade
  [ $test_page -eq 1 ] && page=test
  "$python" "$src/tests/exchange/server.py" --cert "$cert" --key "$key" --terminal-page $page \
    --log "$out/exchange.jsonl" --listen 127.0.0.2:443 --listen 127.0.0.4:443 \
    --app-host "$app_host" --api-host "$api_host" --site-domain "$site" \
    --ready "$out/exchange.ready" >"$out/exchange.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$out/exchange.ready" ] && break; sleep 0.1; done

  "$program" >"$out/corvane.log" 2>&1 &
  program_pid=$!
  pids+=($program_pid)
  echo "Corvane is running against the stand-in exchange (https://$app_host/terminal)."

  # The terminal page tells the exchange when it has loaded (the trading page once its chart
  # has data); then the screenshot.
  loaded=0
  for _ in $(seq 300); do
    grep -Eq '"event": "load", [^}]*"framed": false|"painted": [1-9]' "$out/exchange.jsonl" \
      2>/dev/null && { loaded=1; break; }
    kill -0 $program_pid 2>/dev/null || break
    sleep 0.1
  done
  sleep 1
  shot=$out/screenshot.png
  if [ $headless -eq 1 ]; then
    import -window root "$shot"
  else
    wid=$(xdotool search --onlyvisible --pid $program_pid --name '^Corvane$' | head -n1)
    import -window "${wid:-root}" "$shot"
  fi
  if [ $loaded -eq 1 ]; then
    echo "Screenshot after the first load: $shot"
  else
    echo "The terminal page did not load within 30 s (logs in $out); screenshot of what shows: $shot" >&2
  fi
  [ $headless -eq 1 ] && echo "Running headless; press Ctrl+C to stop."
  set +e
  wait $program_pid
  code=$?
  echo "corvane exited with code $code"
  exit $code
fi

# ---------------------------------------------------------------------------------------------
# Outside: packages, build, certificate, then the namespace.
[ $install -eq 1 ] && "$src/scripts/install-deps.sh" run
[ $install -eq 1 ] && "$src/scripts/install-chart.sh"
mkdir -p "$out"
# Configure whenever the generated build files are missing (a first configure that failed
# leaves a cache behind but no build files), whatever the cache holds. Only the program is
# built here: no tests, no benchmarks (their libraries are the test command's to install).
if [ ! -f "$build/Makefile" ] && [ ! -f "$build/build.ninja" ] \
   || [ -z "$( [ -f "$build/CMakeCache.txt" ] && cache_value CORVANE_TEST_CERT)" ]; then
  echo "configuring $build" >&2
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF \
    -DCORVANE_TEST_CERT="$build/standin-cert/cert.pem" >/dev/null
fi
echo "building corvane in $build" >&2
cmake --build "$build" -j "${JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}" --target corvane
app_host=$(cache_value CORVANE_APP_HOST)
api_host=$(cache_value CORVANE_API_HOST)
site=$(cache_value CORVANE_SITE_DOMAIN)
cert=$(cache_value CORVANE_TEST_CERT)
"$python" - "$src" "$cert" "$app_host" "$site" "www.$site" "$api_host" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1] + "/tests/exchange")
import server
cert, hosts = sys.argv[2], sys.argv[3:] + ["thirdparty.example"]
key = cert[:-len(".pem")] + "-key.pem" if cert.endswith(".pem") else cert + "-key.pem"
server.ensure_certificate(cert, key, hosts)
EOF

hosts_file=$out/hosts
{
  echo "127.0.0.1 localhost"
  for h in "$app_host" "$site" "www.$site"; do echo "127.0.0.2 $h"; done
  echo "127.0.0.4 $api_host"
} >"$hosts_file"
echo "nameserver 127.0.0.1" >"$out/resolv.conf"

args=(--inner)
[ $headless -eq 1 ] && args+=(--headless)
[ $test_page -eq 1 ] && args+=(--test-page)
if [ "$(id -u)" -eq 0 ]; then
  ns=corvane-standin-$$
  # Remove only what this run made: the namespace, its folder and /etc/netns if it made that.
  # `ip netns exec` binds the namespace's files onto existing ones only (a root made by
  # debootstrap has neither /etc/hosts nor /etc/resolv.conf): netns-etc.sh makes a missing one
  # and removes it when the last run using it (this one, or an end-to-end test's) ends.
  made_etc_netns=0
  [ -d /etc/netns ] || made_etc_netns=1
  "$src/tests/e2e/netns-etc.sh" acquire $$
  ip netns add "$ns"
  mkdir -p "/etc/netns/$ns"
  cp "$hosts_file" "/etc/netns/$ns/hosts"
  cp "$out/resolv.conf" "/etc/netns/$ns/resolv.conf"
  trap 'ip netns del "$ns" 2>/dev/null; rm -rf "/etc/netns/$ns"
        "$src/tests/e2e/netns-etc.sh" release $$
        [ $made_etc_netns -eq 1 ] && rmdir /etc/netns 2>/dev/null; true' EXIT
  # The inner part runs as a child so that a TERM or INT sent to this script alone reaches it
  # (it ends what it started) before the namespace goes.
  ip netns exec "$ns" bash "$0" "${args[@]}" &
  child=$!
  trap 'kill -TERM $child 2>/dev/null' INT TERM
  set +e
  while kill -0 $child 2>/dev/null; do wait $child; code=$?; done
  exit ${code:-1}
fi
if ! unshare --user --map-root-user --net true 2>/dev/null; then
  echo "This machine allows no unprivileged user namespaces; run this script as root." >&2
  exit 1
fi
export CORVANE_STANDIN_HOSTS=$hosts_file CORVANE_STANDIN_RESOLV=$out/resolv.conf
# Inside an unprivileged user namespace the engine's DMA-BUF renderer draws nothing (seen: the
# page loads, the window stays blank); its other renderer works there. An engine setting of
# this run only, not of the program.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
exec unshare --user --map-root-user --net --mount bash "$0" "${args[@]}"
