#!/usr/bin/env bash
# The Debian package as a packager and dpkg see it.
#
# Usage: check_package.sh build    CPACK BUILD_DIR OUT_DIR     (makes OUT_DIR/<name>.deb)
#        check_package.sh contents DEB VERSION SCRATCH_DIR     (control fields, files, install)
#        check_package.sh lintian  DEB                         (no error from lintian)
set -uo pipefail
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

case $1 in
build)
  cpack=$2 build=$3 out=$4
  rm -rf "$out"
  "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" || exit 1
  ls "$out"/*.deb
  exit 0 ;;

lintian)
  lintian --fail-on error --display-level '>=warning' "$2"
  rc=$?
  [ $rc -eq 0 ] && ok "lintian reports no error for $(basename "$2")"
  exit $rc ;;

contents) ;;
*) echo "usage: see $0" >&2; exit 2 ;;
esac

deb=$2 version=$3 scratch=$4
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "corvane-desktop_${version}_${arch}.deb" ] \
  || fail "package file $(basename "$deb"), expected corvane-desktop_${version}_${arch}.deb"

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
for pair in "Package=corvane-desktop" "Version=$version" "Architecture=$arch" "Section=net" \
            "Priority=optional"; do
  [ "$(field "${pair%%=*}")" = "${pair#*=}" ] || fail "control ${pair%%=*}: '$(field "${pair%%=*}")', expected '${pair#*=}'"
done
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | wc -l)" -gt 2 ] || fail "no extended description"
# Dependencies computed from the binaries (dpkg-shlibdeps), with versions.
before=$failures
depends=$(field Depends)
depended=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")   # the package names alone
for lib in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 libzip4 \
           libbrotli1 libicu72; do
  grep -qxF "$lib" <<<"$depended" || fail "Depends lacks $lib: $depends"
done
grep -qF "libc6 (>= " <<<"$depends" || fail "Depends has no computed versions: $depends"
[ $failures -eq $before ] && ok "control fields (Depends: $depends)"

# No maintainer scripts: Debian's triggers update the desktop database and the icon cache.
control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[ "$control_files" = "control md5sums " ] || fail "control archive holds: $control_files"

# The files, in their FHS places.
expected="/usr/bin/corvane
/usr/lib/corvane/web-extensions/libcorvane-web-extension.so
/usr/share/applications/com.corvane.desktop.desktop
/usr/share/doc/corvane-desktop/changelog.gz
/usr/share/doc/corvane-desktop/copyright
/usr/share/icons/hicolor/128x128/apps/com.corvane.desktop.png
/usr/share/icons/hicolor/16x16/apps/com.corvane.desktop.png
/usr/share/icons/hicolor/24x24/apps/com.corvane.desktop.png
/usr/share/icons/hicolor/256x256/apps/com.corvane.desktop.png
/usr/share/icons/hicolor/32x32/apps/com.corvane.desktop.png
/usr/share/icons/hicolor/48x48/apps/com.corvane.desktop.png
/usr/share/icons/hicolor/64x64/apps/com.corvane.desktop.png
/usr/share/icons/hicolor/scalable/apps/com.corvane.desktop.svg
/usr/share/man/man1/corvane.1.gz
/usr/share/metainfo/com.corvane.desktop.metainfo.xml"
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\.||' | sort)
if [ "$files" != "$expected" ]; then
  fail "package files differ from the expected list:"
  diff <(echo "$expected") <(echo "$files")
else
  ok "files: $(wc -l <<<"$files") in their places"
fi
perms=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '$2 != "root/root" {print $6 " is " $2}')
[ -z "$perms" ] || fail "not owned by root: $perms"
[ "$(dpkg-deb --fsys-tarfile "$deb" | tar -tv ./usr/bin/corvane | cut -c1-10)" = "-rwxr-xr-x" ] \
  || fail "/usr/bin/corvane is not 0755"

# Installed into a scratch root with dpkg, then removed.
root=$scratch/root
rm -rf "$scratch"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
if ! dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$deb" >"$scratch/dpkg-install.log" 2>&1; then
  fail "dpkg --root -i failed:"; cat "$scratch/dpkg-install.log"
else
  status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' corvane-desktop)
  [ "$status" = "install ok installed $version" ] || fail "installed status: $status"
  listed=$(dpkg-query --admindir="$root/var/lib/dpkg" -L corvane-desktop | sort)
  for f in $expected; do
    [ -f "$root$f" ] || fail "$f not installed"
    grep -qxF "$f" <<<"$listed" || fail "dpkg -L does not list $f"
  done
  # The program finds its extension at ../lib/corvane/web-extensions from its own folder.
  [ -f "$root/usr/bin/../lib/corvane/web-extensions/libcorvane-web-extension.so" ] \
    || fail "the extension is not where the installed program looks"
  desktop-file-validate "$root/usr/share/applications/com.corvane.desktop.desktop" \
    || fail "the installed desktop entry is not valid"
  appstreamcli validate --no-net --explain "$root/usr/share/metainfo/com.corvane.desktop.metainfo.xml" >"$scratch/appstream.log" 2>&1 \
    || { fail "the installed metainfo is not valid:"; cat "$scratch/appstream.log"; }
  ok "installed with dpkg into $root"
  if ! dpkg --root="$root" --force-not-root --log=/dev/null --purge corvane-desktop >"$scratch/dpkg-remove.log" 2>&1; then
    fail "dpkg --root --purge failed:"; cat "$scratch/dpkg-remove.log"
  fi
  left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
  [ -z "$left" ] || fail "files left after purge: $left"
  [ -z "$(find "$root/usr" -mindepth 1 2>/dev/null)" ] || fail "folders left under /usr after purge"
  ok "purged, nothing left"
fi
[ $failures -eq 0 ] && rm -rf "$scratch"
[ $failures -eq 0 ]
