#!/usr/bin/env bash
# The engine without the takeover of Unicorn's code-write check, as a
# build for a Unicorn the takeover does not know has it: a tree of its own
# ($T29_PLAIN_BUILD, default build-plain/) configured with
# T29_UNICORN_TAKEOVER=OFF, that holds none of the takeover's routines, and
# the engine's tests on it: self-modifying code, the wait loops, the strict
# probes, the Unicorn facts, programs run on the board, and a slice of the
# random fault campaign. Outside the test command's budget.
set -eu
cd "$(dirname "$0")/.."
build=${T29_PLAIN_BUILD:-build-plain}
tools/setup.sh
[ -f "$build/build.ninja" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DT29_UNICORN_TAKEOVER=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# None of the library's routines is defined by the build.
for routine in page_collection_lock_x86_64 tb_invalidate_phys_page_fast_x86_64 tlb_set_page_with_attrs_x86_64; do
  if nm --defined-only "$build/runner/t29board" | grep -qw "$routine"; then
    echo "the build without the takeover defines $routine" >&2
    exit 1
  fi
done
"$build/runner/t29board" --version

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600 \
  -R 'SelfModifyingCode|WaitLoop|UploadWaits|PassesAtOnce|StrictProcessor|UnicornFact|Runner/Programs|InterruptFlag|SlowPage'
"$build/tests/e2e/t29campaign" --random 100 --seed 1995
