#!/usr/bin/env bash
# Configures and builds into the given folder; extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$1
shift
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" "${gen[@]}" "$@"
else
  cmake -S "$root" -B "$dir" "$@" >/dev/null
fi
# QUARV_BUILD_TARGETS: the targets to build (blank-separated); default all.
targets=()
for t in ${QUARV_BUILD_TARGETS:-}; do
  targets+=(--target "$t")
done
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
