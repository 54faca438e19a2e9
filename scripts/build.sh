#!/usr/bin/env bash
# Configures and builds one build directory with the project's standard
# settings (Ninja, RelWithDebInfo, gcc/g++ unless MC_CC/MC_CXX name other
# compilers); extra arguments go to CMake.
#   bash scripts/build.sh DIR [CMAKE_ARGS...]
# e.g. bash scripts/build.sh build-asan -DMC_SANITIZE=address
#      MC_CC=clang MC_CXX=clang++ bash scripts/build.sh build-fuzz -DMC_FUZZ=ON
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [[ $# -lt 1 ]]; then
  echo "usage: bash scripts/build.sh DIR [CMAKE_ARGS...]" >&2
  exit 2
fi
dir=$1
shift

cc=$(command -v "${MC_CC:-gcc}")
cxx=$(command -v "${MC_CXX:-g++}")

# When the compiler in an existing cache differs, CMake discards the cache
# and with it the -D options of this very run (MC_SANITIZE among them), so
# such a directory is configured from scratch instead.
fresh=()
cache="$dir/CMakeCache.txt"
if [[ -f $cache ]] &&
  { ! grep -qx "CMAKE_C_COMPILER:[A-Z]*=$cc" "$cache" ||
    ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$cxx" "$cache"; }; then
  echo "build: $dir was configured with another compiler; configuring it afresh"
  fresh=(--fresh)
fi

cmake "${fresh[@]}" -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_COMPILER=$cc" "-DCMAKE_CXX_COMPILER=$cxx" "$@"
cmake --build "$dir" -j "$(nproc)"
