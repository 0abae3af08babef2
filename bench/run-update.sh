#!/usr/bin/env bash
# The updater's benchmarks, each against its baseline in the same run (ratios, nothing asserted):
#   1. corvane-release verify of a 256 MiB package vs minisign -V on the same file, prehashed and
#      legacy signatures, with b2sum (one BLAKE2b pass over the file) as the floor;
#   2. peak RSS of the updater's download+verify of that package from a local HTTPS server,
#      against the goal 1.1 x size + 50 MiB;
#   3. the updater's ZIP extraction of a 256 MiB archive vs unzip -o -q, for a stored and a
#      deflated archive.
# Usage: bench/run-update.sh [BUILD_DIR] [RUNS]   (default build-update, 5 runs; median times)
# Needs: minisign, b2sum, unzip, openssl, python3. Writes only below a temporary folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build-update}" && pwd)
runs=${2:-5}
release=$build/tools/corvane-release
bench=$build/bench/bench_update
for tool in "$release" "$bench"; do
  [ -x "$tool" ] || { echo "missing $tool: cmake --build $build --target corvane-release bench_update" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench-update-XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

size_mib=256
echo "preparing a ${size_mib} MiB package, a key pair and signatures in $work" >&2
mkdir packages
{ printf 'MZ'; head -c $((size_mib * 1024 * 1024 - 2)) /dev/urandom; } > packages/package.exe
minisign -G -W -f -p key.pub -s key.sec >/dev/null
minisign -S -s key.sec -m packages/package.exe -x prehashed.minisig -t "version:0.2.0" >/dev/null
minisign -S -l -s key.sec -m packages/package.exe -x legacy.minisig -t "version:0.2.0" >/dev/null
cp prehashed.minisig packages/package.exe.minisig

# Median wall time of RUNS runs of a command (after one warm-up run), in seconds.
median() {
  python3 - "$runs" "$@" <<'PY'
import statistics, subprocess, sys, time
runs = int(sys.argv[1]); cmd = sys.argv[2:]
subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
times = []
for _ in range(runs):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times.append(time.perf_counter() - t)
print("%.4f" % statistics.median(times))
PY
}
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

echo
echo "== 1. signature check of a ${size_mib} MiB package (median of $runs, warm page cache)"
floor=$(median b2sum packages/package.exe)
printf '%-40s %8ss\n' "b2sum (floor)" "$floor"
for kind in prehashed legacy; do
  ours=$(median "$release" verify packages/package.exe $kind.minisig --pubkey key.pub)
  theirs=$(median minisign -V -q -p key.pub -m packages/package.exe -x $kind.minisig)
  printf '%-40s %8ss\n' "corvane-release verify ($kind)" "$ours"
  printf '%-40s %8ss\n' "minisign -V ($kind)" "$theirs"
  printf '%-40s %8s   (goal <= 1.00)\n' "ratio corvane/minisign ($kind)" "$(ratio "$ours" "$theirs")"
  printf '%-40s %8s\n' "ratio corvane/b2sum ($kind)" "$(ratio "$ours" "$floor")"
done

echo
echo "== 2. peak RSS of download + verify from a local HTTPS server"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout server.key -out server.crt 2>/dev/null
python3 "$root/tests/exchange/update_routes.py" --cert server.crt --key server.key --packages packages > port.txt &
server_pid=$!
for _ in $(seq 50); do [ -s port.txt ] && break; sleep 0.1; done
port=$(awk '{print $2}' port.txt)
url="https://127.0.0.1:$port/downloads/desktop/packages/package.exe"
"$bench" download "$url" prehashed.minisig key.pub server.crt > download.txt
rss_kib=$(awk '/peak_rss_kib/ {print $2}' download.txt)
secs=$(awk '/seconds/ {print $2}' download.txt)
goal_kib=$(python3 -c "print(int(1.1 * $size_mib * 1024 + 50 * 1024))")
printf '%-40s %8s KiB (%s MiB) in %ss\n' "peak RSS, download + verify" "$rss_kib" "$((rss_kib / 1024))" "$secs"
printf '%-40s %8s KiB   ratio %s (goal <= 1.00)\n' "goal 1.1 x size + 50 MiB" "$goal_kib" "$(ratio "$rss_kib" "$goal_kib")"

echo
echo "== 3. ZIP extraction of a ${size_mib} MiB archive (median of $runs)"
python3 - "$size_mib" <<'PY'
import os, sys, zipfile
size = int(sys.argv[1]) * 1024 * 1024
setup = os.urandom(size * 3 // 4)
text = (b"Corvane release notes and resources. " * 1024)
for name, method in (("stored.zip", zipfile.ZIP_STORED), ("deflated.zip", zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile(name, "w", method, compresslevel=6 if method == zipfile.ZIP_DEFLATED else None) as z:
        z.writestr("README.txt", b"Corvane setup\n")
        z.writestr("bin/setup.exe", b"MZ" + setup)
        rest = size - len(setup)
        for i in range(16):
            z.writestr("resources/part-%02d.dat" % i, (text * (rest // 16 // len(text) + 1))[: rest // 16])
PY
for archive in stored.zip deflated.zip; do
  ours=$(median bash -c "rm -rf out-ours && mkdir out-ours && '$bench' extract $archive out-ours")
  theirs=$(median bash -c "rm -rf out-unzip && mkdir out-unzip && unzip -o -q $archive -d out-unzip")
  printf '%-40s %8ss\n' "bench_update extract ($archive, $(($(stat -c %s $archive) / 1048576)) MiB)" "$ours"
  printf '%-40s %8ss\n' "unzip -o -q ($archive)" "$theirs"
  printf '%-40s %8s   (goal <= 0.50)\n' "ratio corvane/unzip ($archive)" "$(ratio "$ours" "$theirs")"
done
