#!/usr/bin/env bash
# The updater's benchmarks, each against its baseline in the same run (ratios, nothing asserted):
#   1. corvane-release verify of a 256 MiB package vs minisign -V on the same file, prehashed and
#      legacy signatures, with b2sum (one BLAKE2b pass over the file) as the floor;
#   2. peak RSS of the updater's download+verify of that package from a local HTTPS server,
#      against the goal 1.1 x size + 50 MiB;
#   3. the updater's ZIP extraction of a 256 MiB archive vs unzip -o -q, for a stored and a
#      deflated archive (about 2:1, as installers compress), paired run by run, both outputs
#      checked to be the same files.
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
echo "== 3. ZIP extraction of a ${size_mib} MiB archive, paired with unzip run by run"
# An installer's archive: an executable and resources that compress about 2:1 as a whole (and
# no entry beyond the updater's 200:1 bound), and the same files stored: the executable has
# four bits of entropy a byte (16 symbols at random, about 1.8:1 deflated), the resources three
# (8 symbols, about 2.5:1).
python3 - "$size_mib" <<'PY'
import os, sys, zipfile
size = int(sys.argv[1]) * 1024 * 1024
symbols = lambda bits: bytes((b & ((1 << bits) - 1)) | 0x40 for b in range(256))
random_text = lambda n, bits: os.urandom(n).translate(symbols(bits))
setup = random_text(size * 3 // 4, 4)
rest = size - len(setup)
for name, method in (("stored.zip", zipfile.ZIP_STORED), ("deflated.zip", zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile(name, "w", method, compresslevel=6 if method == zipfile.ZIP_DEFLATED else None) as z:
        z.writestr("README.txt", b"Corvane setup\n")
        z.writestr("bin/setup.exe", b"MZ" + setup)
        for i in range(16):
            z.writestr("resources/part-%02d.dat" % i, random_text(rest // 16, 3))
    with zipfile.ZipFile(name) as z:
        infos = z.infolist()
        total = sum(i.file_size for i in infos)
        packed = sum(i.compress_size for i in infos)
        worst = max(i.file_size / max(i.compress_size, 1) for i in infos)
    print("%-14s %4d MiB unpacked in %4d MiB: %.2f:1 as a whole, %.2f:1 at most an entry" % (
        name, total >> 20, packed >> 20, total / packed, worst))
PY
python3 - "$runs" "$bench" stored.zip deflated.zip <<'PY'
import shutil, statistics, subprocess, sys, time
from pathlib import Path
runs, bench, archives = int(sys.argv[1]), sys.argv[2], sys.argv[3:]

def tree(d):
    return sorted((str(p.relative_to(d)), p.stat().st_size) for p in Path(d).rglob("*") if p.is_file())

def timed(cmd, out):
    shutil.rmtree(out, ignore_errors=True)
    Path(out).mkdir()
    t = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - t
    if r.returncode != 0:
        sys.exit("%s failed (%d): %s" % (cmd[0], r.returncode, r.stderr.strip()))
    return elapsed

for archive in archives:
    cmds = {"ours": [bench, "extract", archive, "out-ours"],
            "unzip": ["unzip", "-o", "-q", archive, "-d", "out-unzip"]}
    timed(cmds["ours"], "out-ours"), timed(cmds["unzip"], "out-unzip")   # warm-up
    if tree("out-ours") != tree("out-unzip"):
        sys.exit("%s: the updater's extraction differs from unzip's" % archive)
    times = {k: [] for k in cmds}
    ratios = []
    for run in range(runs):
        order = ["ours", "unzip"] if run % 2 == 0 else ["unzip", "ours"]
        got = {k: timed(cmds[k], "out-" + k) for k in order}
        for k in got:
            times[k].append(got[k])
        ratios.append(got["ours"] / got["unzip"])
    print("%-40s %8.4fs" % ("bench_update extract (%s)" % archive, statistics.median(times["ours"])))
    print("%-40s %8.4fs" % ("unzip -o -q (%s)" % archive, statistics.median(times["unzip"])))
    print("%-40s %8.2f   (goal <= 0.50; pairs %s)" % (
        "ratio corvane/unzip (%s)" % archive, statistics.median(ratios),
        " ".join("%.2f" % r for r in ratios)))
    shutil.rmtree("out-ours"), shutil.rmtree("out-unzip")
PY
