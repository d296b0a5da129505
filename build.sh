#!/usr/bin/env bash
# Sets up what is missing, builds, and then runs the example program or every test.
#   bash build.sh example   build stathost and the modules, run examples/quickstart.zv end to end
#   bash build.sh test      build everything and run every test (also under AddressSanitizer+UBSan)
set -euo pipefail
cd "$(dirname "$0")"
mode="${1:-example}"
usage() { echo "usage: bash build.sh [example|test]" >&2; exit 1; }
case "$mode" in
  example|test) ;;
  *) usage ;;
esac
(($# <= 1)) || usage
jobs="$(nproc 2>/dev/null || echo 2)"

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libopenblas-dev unicode-data python3 libboost-math-dev libbenchmark-dev libnlopt-dev)
# The fuzz targets need clang with libFuzzer, and the report's plots are checked in headless
# Chromium; only the test run needs them.
[ "$mode" = test ] && packages+=(clang libclang-rt-14-dev chromium)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

build() {  # build DIR TARGET [cmake args...]
  local dir="$1" target="$2"; shift 2
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$target"
}

case "$mode" in
  example)
    build build example_programs
    cd examples
    ../build/stathost --modules
    ../build/stathost --html ../build/quickstart.html quickstart.zv
    echo "The HTML report is in build/quickstart.html."
    ;;
  test)
    build build all
    OPENBLAS_NUM_THREADS=1 ctest --test-dir build -j "$jobs" --output-on-failure
    build build-asan all -DZYL_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 OPENBLAS_NUM_THREADS=1 \
      ctest --test-dir build-asan -j "$jobs" --output-on-failure
    # The fuzz targets, a few seconds each as a smoke test (longer runs: fuzz/README.md).
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZYL_FUZZ=ON >/dev/null
    ASAN_OPTIONS=detect_leaks=0 cmake --build build-fuzz -j "$jobs" --target fuzz_targets
    bash fuzz/run_fuzzers.sh build-fuzz 5
    ;;
esac
