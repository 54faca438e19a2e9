#!/usr/bin/env bash
# The project's test command. Four builds, each in its own directory:
#   build/       g++ RelWithDebInfo, every test
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer, every test but
#                the header-only portability checks
#   build-tsan/  ThreadSanitizer, the tests labelled "concurrency"
#   build-fuzz/  clang with libFuzzer + ASan + UBSan: each fuzz target of
#                tests/fuzz/ for a bounded time (MC_FUZZ_SECONDS, default 60;
#                40 on a machine of two cores or fewer, where the three
#                targets cannot all run at once)
# and then the soak (scripts/soak.sh) on build/ for MC_SOAK_MINUTES (default
# 2), which counts as one test.
# Every stage runs even when an earlier one failed; the last line sums them
# up as "tests: N passed, N failed", and the exit status is non-zero when any
# build or test failed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
fuzz_default=60
if [[ $jobs -le 2 ]]; then fuzz_default=40; fi
total_passed=0
total_failed=0
status=0

# run_ctest DIR [CTEST_ARGS...]: runs ctest in DIR and adds its counts to the
# totals, read from ctest's "X% tests passed, Y tests failed out of Z" line.
run_ctest() {
  local dir=$1
  shift
  local log="$dir/ctest-output.log" rc=0
  (cd "$dir" && "${launcher[@]}" ctest --output-on-failure -j "$jobs" "$@") 2>&1 | tee "$log" || rc=$?

  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    local failed=${BASH_REMATCH[1]} count=${BASH_REMATCH[2]}
    total_passed=$((total_passed + count - failed))
    total_failed=$((total_failed + failed))
  elif [[ $rc -ne 0 ]]; then
    # ctest stopped before its summary: count the run as one failure.
    total_failed=$((total_failed + 1))
  fi
  if [[ $rc -ne 0 ]]; then
    status=1
  fi
}

# stage NAME DIR CTEST_ARGS -- CMAKE_ARGS: one build and its tests. A build
# that fails counts as one failed test, so the summary line never reads
# clean for a run that did not build.
stage() {
  local name=$1 dir=$2
  shift 2
  local ctest_args=()
  while [[ $1 != -- ]]; do
    ctest_args+=("$1")
    shift
  done
  shift
  local start=$SECONDS
  echo "==== $name: building in $dir"
  if bash scripts/build.sh "$dir" "$@"; then
    echo "==== $name: testing"
    run_ctest "$dir" "${ctest_args[@]}"
  else
    echo "==== $name: BUILD FAILED"
    total_failed=$((total_failed + 1))
    status=1
  fi
  echo "==== $name: done in $((SECONDS - start)) s"
}

# Every build compiles with line tables only (-g1): a failure or a
# sanitizer report still names file and line, and the compile takes half the
# time of full debug information. The sanitizer and fuzz builds also use -O1.
normal_flags=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
san_flags=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

# The normal build always has tests (at least the install test), so finding
# none means the harness itself is broken. The sanitizer builds may
# legitimately have none while the project is young.
launcher=()
stage normal build --no-tests=error -- "${normal_flags[@]}"
# The portability checks only compile headers: a sanitizer adds nothing to them.
stage asan build-asan --no-tests=ignore -LE '^portability$' -- -DMC_SANITIZE=address "${san_flags[@]}"
# ThreadSanitizer's runtime in g++ 12 cannot map its shadow memory when the
# kernel randomises mmap with more than 28 bits; run it without ASLR there.
if [[ $(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0) -gt 28 ]]; then
  launcher=(setarch "$(uname -m)" -R)
fi
stage tsan build-tsan --no-tests=ignore -L '^concurrency$' -- -DMC_SANITIZE=thread "${san_flags[@]}"
# Each fuzz target is one ctest; they run side by side, each on one core.
launcher=()
MC_CC=clang MC_CXX=clang++ stage fuzz build-fuzz --no-tests=error -- "${san_flags[@]}" \
  -DMC_FUZZ=ON -DMC_BUILD_TESTS=OFF -DMC_BUILD_BENCH=OFF "-DMC_FUZZ_SECONDS=${MC_FUZZ_SECONDS:-$fuzz_default}"

# The soak last: it wants the machine to itself, and the normal build is
# there by now (it builds what is missing).
echo "==== soak: ${MC_SOAK_MINUTES:-2} min"
soak_start=$SECONDS
if bash scripts/soak.sh "${MC_SOAK_MINUTES:-2}"; then
  total_passed=$((total_passed + 1))
else
  total_failed=$((total_failed + 1))
  status=1
fi
echo "==== soak: done in $((SECONDS - soak_start)) s"

echo "tests: $total_passed passed, $total_failed failed"
exit "$status"
