#!/usr/bin/env bash
# Sets up what is missing, builds, and then runs the example program or every test.
#   bash build.sh example   build and run examples/quickstart.zv end to end
#   bash build.sh test      build and run every test (also under AddressSanitizer+UBSan)
set -euo pipefail
cd "$(dirname "$0")"
mode="${1:-example}"
jobs="$(nproc 2>/dev/null || echo 2)"

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libopenblas-dev unicode-data python3 libboost-math-dev libbenchmark-dev)
# The fuzz targets need clang with libFuzzer; only the test run builds them.
[ "$mode" = test ] && packages+=(clang libclang-rt-14-dev)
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

build() {  # build DIR [cmake args...]
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "$mode" in
  example)
    build build
    cd examples
    ../build/stathost --modules
    ../build/stathost --html ../build/quickstart.html quickstart.zv
    ;;
  test)
    build build
    OPENBLAS_NUM_THREADS=1 ctest --test-dir build -j "$jobs" --output-on-failure
    build build-asan -DZYL_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 OPENBLAS_NUM_THREADS=1 \
      ctest --test-dir build-asan -j "$jobs" --output-on-failure
    # The fuzz targets, a few seconds each as a smoke test (longer runs: fuzz/README.md).
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZYL_FUZZ=ON >/dev/null
    ASAN_OPTIONS=detect_leaks=0 cmake --build build-fuzz -j "$jobs" --target fuzz_targets
    bash fuzz/run_fuzzers.sh build-fuzz 5
    ;;
  *)
    echo "usage: bash build.sh [example|test]" >&2
    exit 1
    ;;
esac
