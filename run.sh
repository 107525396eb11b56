#!/usr/bin/env bash
# Sets up, builds and starts Vastmere; arguments go to the program
# (for example `./run.sh serve --port 8080`).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target vastmere
exec build/vastmere "$@"
