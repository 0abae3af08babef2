#!/usr/bin/env bash
# Maintainer tool: renders the program's icon artwork (app/icons/corvane.svg) into the hicolor
# PNG sizes the desktop installs and the GTK shell uses as the default window icon. Run it
# after changing the artwork and commit the PNGs; the build itself does not run it.
# Needs rsvg-convert (Debian librsvg2-bin, listed in scripts/install-deps.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
svg=$root/app/icons/corvane.svg
for size in 16 24 32 48 64 128 256; do
  dir=$root/app/icons/hicolor/${size}x${size}/apps
  mkdir -p "$dir"
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "$dir/com.corvane.desktop.png" "$svg"
done
mkdir -p "$root/app/icons/hicolor/scalable/apps"
cp "$svg" "$root/app/icons/hicolor/scalable/apps/com.corvane.desktop.svg"
