#!/usr/bin/env bash
# Renders the hicolor PNGs from the SVG sources. The PNGs are committed, so a build needs
# no renderer; run this after changing an SVG (the package check compares the sources'
# hashes with icons/sources.sha256 and fails on a stale rendering).
set -euo pipefail
cd "$(dirname "$0")"

source_for() {
  case $1 in
    16) echo icons/com.vastmere.app-16.svg ;;
    22 | 24) echo icons/com.vastmere.app-24.svg ;;  # small sizes have their own pixel grid
    *) echo icons/com.vastmere.app.svg ;;
  esac
}

for size in 16 22 24 32 48 64 128 256 512; do
  dir="icons/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  rsvg-convert -w "$size" -h "$size" -o "$dir/com.vastmere.app.png" "$(source_for "$size")"
done
sha256sum icons/com.vastmere.app.svg icons/com.vastmere.app-16.svg icons/com.vastmere.app-24.svg \
  >icons/sources.sha256
