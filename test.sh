#!/usr/bin/env bash
# Sets up, builds and runs every suite: the Debian package (checked, and installed and
# removed when run as root), native unit and functional tests, the same under
# AddressSanitizer and UBSan, formatting and lint, the page's unit tests and type check,
# end-to-end tests in Chromium, the desktop smoke test under Xvfb, and the Windows build
# (cross-compiled with mingw-w64) with its tests and the program itself under Wine.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

step() { printf '\n=== %s\n' "$*"; }

step setup
scripts/setup.sh

step "native build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"

step "Debian package: build, check, install, run and remove"
cmake --build build --target package
packaging/check_package.sh build
packaging/check_install.sh build

step "native tests"
ctest --test-dir build --output-on-failure -j"$jobs"

step "native tests under AddressSanitizer and UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVASTMERE_SANITIZE=ON \
  -DVASTMERE_DESKTOP=OFF >/dev/null
cmake --build build-asan -j"$jobs" --target unit_tests functional_tests vastmere
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

step "fuzzing the request readers and the bridge call body (bounded)"
CXX=clang++ cmake -S fuzz -B build-fuzz -G Ninja >/dev/null
cmake --build build-fuzz -j"$jobs"
for target in http_request bridge_call channel_request; do
  mkdir -p "build-fuzz/corpus/$target"
  # New inputs go to the build's corpus; the committed seeds are only read.
  "build-fuzz/${target}_fuzzer" -max_total_time=25 -timeout=10 -rss_limit_mb=2048 \
    -max_len=20000 -dict="fuzz/$target.dict" -artifact_prefix=build-fuzz/ -print_final_stats=1 \
    "build-fuzz/corpus/$target" "fuzz/corpus/$target"
done

step "layers, formatting and lint"
scripts/check_layers.sh
scripts/check_format.sh
npm run --silent lint
npm run --silent format:check

step "page type check and unit tests"
npm run --silent typecheck
npm run --silent test:unit

step "end-to-end tests in Chromium"
VASTMERE_BIN="$PWD/build/vastmere" npm run --silent test:e2e

step "desktop smoke test under Xvfb"
VASTMERE_BIN="$PWD/build/vastmere" xvfb-run -a tests/smoke/desktop_smoke.sh

step "Windows build: cross-compiled, its tests and the program under Wine"
JOBS="$jobs" scripts/build_win.sh build-win
scripts/wine_test.sh build-win/unit_tests_win.exe build-win/functional_tests_win.exe
scripts/wine_test.sh --command node tests/smoke/windows_program.mjs build/vastmere \
  build-win/vastmere.exe

step "all suites passed"
