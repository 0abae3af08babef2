#!/usr/bin/env bash
# A test build is never installed by mistake: configuring one as a release fails at configure
# time naming the setting (also when the setting only sits in the folder's cache from an
# earlier test configure, the README's old trap), a release configure without them passes, and
# installing a test build stops before it copies a file.
#
# Usage: test_build_guard.sh CMAKE GENERATOR SOURCE_DIR SCRATCH_DIR [TEST_BUILD_DIR]
#   TEST_BUILD_DIR: a configured and built test build whose install must be refused.
set -uo pipefail
cmake=$1 generator=$2 src=$3 scratch=$4 test_build=${5:-}
rm -rf "$scratch"
mkdir -p "$scratch"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# configure FOLDER EXPECT(pass|fail) EXPECTED_TEXT ARGS...: the portable part alone is enough
# to reach the guard.
configure() {
  local dir=$scratch/$1 expect=$2 text=$3
  shift 3
  local out
  out=$("$cmake" -S "$src" -B "$dir" -G "$generator" -DCORVANE_GTK=OFF -DCORVANE_TESTS=OFF \
        -DCORVANE_BENCH=OFF "$@" 2>&1)
  local rc=$?
  if [ "$expect" = pass ] && [ $rc -ne 0 ]; then
    fail "configure $* failed:"; echo "$out" | tail -n 15
  elif [ "$expect" = fail ] && [ $rc -eq 0 ]; then
    fail "configure $* passed; a release with test-only settings must not"
  elif [ "$expect" = fail ] && ! grep -qF -- "$text" <<<"$(tr -s ' \n' ' ' <<<"$out")"; then
    fail "configure $* failed without naming $text:"; echo "$out" | tail -n 15
  else
    echo "ok: configure $* ${expect}ed"
  fi
}

#         folder     expect text                                      arguments
configure cert       fail   "CORVANE_TEST_CERT=/nonexistent/cert.pem"  -DCMAKE_BUILD_TYPE=Release -DCORVANE_TEST_CERT=/nonexistent/cert.pem
configure log        fail   "CORVANE_TEST_INSTALLER_LOG=/tmp/l.log"    -DCMAKE_BUILD_TYPE=MinSizeRel -DCORVANE_TEST_INSTALLER_LOG=/tmp/l.log
configure release    pass   ""                                         -DCMAKE_BUILD_TYPE=Release
# A folder first configured as a test build, then as a release the way an old README said.
configure cached     pass   ""                                         -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TEST_CERT=/nonexistent/cert.pem
configure cached     fail   "perhaps kept in its cache"                -DCMAKE_BUILD_TYPE=Release
configure cached     pass   ""                                         -DCMAKE_BUILD_TYPE=Release -DCORVANE_TEST_CERT=

if [ -n "$test_build" ]; then
  prefix=$scratch/prefix
  out=$("$cmake" --install "$test_build" --prefix "$prefix" 2>&1)
  rc=$?
  if [ $rc -eq 0 ]; then
    fail "installing the test build $test_build succeeded"
  elif ! grep -q "refusing to install or package a test build" <<<"$out"; then
    fail "installing the test build failed without saying why:"; echo "$out" | tail -n 10
  elif [ -n "$(find "$prefix" -type f 2>/dev/null)" ]; then
    fail "installing the test build copied files before it stopped:"; find "$prefix" -type f
  else
    echo "ok: installing the test build $test_build is refused and copies nothing"
  fi
fi
rm -rf "$scratch"
[ $failures -eq 0 ]
