#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and its examples
# in build/, then runs them. Each step is a function; main lists them in order.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build_dir=build

build() {
  echo "==== run: building in $build_dir"
  bash scripts/build.sh "$build_dir"
}

# The three interfaces and their descriptors, in one process.
run_interfaces_demo() {
  local demo="$build_dir/examples/interfaces_demo"
  if [[ ! -f examples/interfaces_demo.cpp ]]; then
    echo "run: examples/interfaces_demo.cpp is not written yet, so there is no demo to run" >&2
    return 1
  fi
  echo "==== run: $demo"
  "$demo"
}

# MediaCapture driving a capture against a small service on the loopback.
run_capture_demo() {
  echo "==== run: $build_dir/examples/capture_demo"
  "$build_dir/examples/capture_demo"
}

# Still to come, in this order, once they exist:
#   start_service  - start the capture service in the background, keep its
#                    pid, stop it from an EXIT trap, and wait until
#                    "media.mediacapture" is published
#   run_cli        - drive the service with the command-line tool

main() {
  bash scripts/install-deps.sh
  build
  run_interfaces_demo
  run_capture_demo
}

main "$@"
