#!/usr/bin/env bash
# Installs the Debian packages Corvane needs to build, run and test.
# Usage: scripts/install-deps.sh [build|run|test]   (default: test, which is everything)
# Only packages that are missing are installed; needs root (or sudo) when any are.
set -euo pipefail

what=${1:-test}

build=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev
  libcurl4-openssl-dev libsodium-dev nlohmann-json3-dev
  libbrotli-dev libzip-dev libicu-dev libasio-dev
  libdbusmenu-glib-dev
  libarchive-dev   # the updater reads a Debian package's control file
  desktop-file-utils
  dpkg-dev file   # cpack -G DEB: dpkg-shlibdeps works out the package's dependencies
)
# What the run command needs beyond the build: a virtual X server and window manager for
# headless machines, a session bus, the stand-in exchange and its certificate, and xdotool to
# find the window for the screenshot on a desktop.
run=(
  xvfb openbox dbus dbus-x11 x11-utils imagemagick librsvg2-bin
  python3 openssl iproute2 xdotool
)
# What the tests need beyond that.
test=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-19 libclang-rt-19-dev
  dunst minisign unzip procps util-linux curl
  wmctrl locales
  trayer haskell-status-notifier-item-utils strace
  nodejs
  xdg-utils libglib2.0-bin
  python3-gi   # session-bus clients in the end-to-end tests (GDBus from Python)
  # the e2e proxy case: a real CONNECT proxy, and GLib's proxy resolvers (libproxy for the
  # variables, GNOME's settings through dconf) as a desktop has them
  tinyproxy-bin glib-networking gsettings-desktop-schemas dconf-gsettings-backend dconf-service
  g++-mingw-w64-x86-64-posix wine64
  # the end-to-end suite's Wayland lane: the headless compositor, its screenshots and keys,
  # and what its pointer client is built with (wayland-scanner is in libwayland-bin)
  sway grim wtype libwayland-dev libwayland-bin
  # the metainfo's validator and the Debian package's checker (desktop-file-validate is in
  # desktop-file-utils, in the build list)
  appstream lintian
  # the Linux update tests' throwaway root: PackageKit (Debian's apt back end), its own client
  # pkcon (the root's own test) and polkitd; unshare, nsenter and setpriv are util-linux's,
  # useradd is passwd's
  packagekit packagekit-tools polkitd passwd
  # the test command's compiler cache: the test packages' build takes from it what it shares
  # with the test build
  ccache
)

case $what in
  build) want=("${build[@]}") ;;
  run) want=("${build[@]}" "${run[@]}") ;;
  test) want=("${build[@]}" "${run[@]}" "${test[@]}") ;;
  *) echo "usage: $0 [build|run|test]" >&2; exit 2 ;;
esac

# npm installs the stand-in trading page's chart library (scripts/install-chart.sh). Debian's
# npm package is wanted only where no npm is there: a Node.js packaged with its own npm
# conflicts with it.
if [ "$what" != build ] && ! command -v npm >/dev/null; then
  want+=(npm)
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
