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

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libopenblas-serial-dev unicode-data python3 libboost-math-dev libbenchmark-dev libnlopt-dev)
# The fuzz targets need clang with libFuzzer, the report's plots are checked in headless Chromium
# and printed tables against R; only the test run needs them.
[ "$mode" = test ] && packages+=(clang libclang-rt-14-dev chromium r-base-core r-cran-coda r-cran-mvtnorm)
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

build() {  # build DIR TARGET... -- [cmake args...]
  local dir="$1"; shift
  local targets=()
  while (($#)) && [ "$1" != -- ]; do targets+=("$1"); shift; done
  (($#)) && shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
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
    # Each stage's wall time is printed at the end, also when a stage fails.
    stages=() started=$SECONDS
    stage_done() { stages+=("$(printf '%-34s %5d s' "$1" $((SECONDS - started)))"); started=$SECONDS; }
    report() {
      local rc=$?
      ((${#stages[@]})) || return $rc
      echo "Stage times (${jobs} cores):"; printf '  %s\n' "${stages[@]}"
      printf '  %-34s %5d s\n' total "$SECONDS"
      return $rc
    }
    trap report EXIT
    stage_done "set-up"
    export OPENBLAS_NUM_THREADS=1
    build build all
    stage_done "build (g++)"
    # The sanitizer tree is built by clang with libFuzzer's coverage instrumentation, so that one
    # build serves both the test suite under ASan+UBSan and the fuzz targets. With cores to spare the
    # plain suite runs beside its build; its log is printed when both are done.
    plain_log=build/plain-tests.log
    if ((jobs > 2)); then
      (t0=$SECONDS; rc=0; ctest --test-dir build -j "$jobs" --output-on-failure >"$plain_log" 2>&1 || rc=$?
       echo $((SECONDS - t0)) >build/plain-tests.seconds; exit $rc) & plain=$!
    else
      ctest --test-dir build -j "$jobs" --output-on-failure && plain_rc=0 || plain_rc=$?
      stage_done "tests (g++)"
    fi
    CC=clang CXX=clang++ build build-san all fuzz_targets -- -DZYL_FUZZ=ON
    stage_done "build (clang, ASan+UBSan, fuzz)"
    if ((jobs > 2)); then
      wait "$plain" && plain_rc=0 || plain_rc=$?
      cat "$plain_log"
      stage_done "tests (g++): the rest of the wait"
      stages+=("$(printf '%-34s %5d s' "  tests (g++), beside that build" "$(cat build/plain-tests.seconds)")")
    fi
    ((plain_rc == 0)) || { echo "The plain test suite failed (exit $plain_rc)." >&2; exit "$plain_rc"; }
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-san -j "$jobs" --output-on-failure
    stage_done "tests (ASan+UBSan)"
    # The fuzz targets, a few seconds each as a smoke test (longer runs: fuzz/README.md).
    bash fuzz/run_fuzzers.sh build-san 5
    stage_done "fuzz smoke run"
    ;;
esac
