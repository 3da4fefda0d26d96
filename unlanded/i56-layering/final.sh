#!/bin/sh
# The last run. On branch i56 in /work/wt/i56: fast-forward to the newest
# main, move, then bring the rehearsal checkout (build-rehearsal2, whose
# build folders are warm) to exactly the same files, touching only files whose
# content differs, and build there. Tests and the landing stay manual:
#   cd /work/wt/i56/build-rehearsal2
#   ctest --test-dir build/test -j 3 --output-on-failure
#   ctest --test-dir build/tsan -L tsan -j 3 --output-on-failure --no-tests=error
#   python3 /work/notes/r2/layering/sync.py /work/wt/i56 /work/wt/i56/build-rehearsal2  # 0 files changed
#   cd /work/wt/i56 && git commit ... && git -C /work/main merge --ff-only i56
#
# usage: final.sh [JOBS]
set -eu
JOBS=${1:-2}
HERE=$(cd "$(dirname "$0")" && pwd)
WT=/work/wt/i56
R=$WT/build-rehearsal2
cd $WT
test "$(git rev-parse --abbrev-ref HEAD)" = i56
test -z "$(git status --porcelain --untracked-files=no)"
git merge --ff-only main
python3 "$HERE/move.py" .
python3 "$HERE/sync.py" $WT $R
cd $R
cmake --build build/test -j "$JOBS" > /tmp/i56-final-build.log 2>&1 || { tail -40 /tmp/i56-final-build.log; exit 1; }
grep -n 'warning:' /tmp/i56-final-build.log && exit 1
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVIK_ASSERTIONS=ON -DZORVIK_SANITIZE=thread > /dev/null
cmake --build build/tsan -j "$JOBS" --target zorvik_tsan_tests > /tmp/i56-final-tsan.log 2>&1 || { tail -40 /tmp/i56-final-tsan.log; exit 1; }
grep -n 'warning:' /tmp/i56-final-tsan.log && exit 1
echo "final.sh: built warning-free; run the tests (see the top of this file)"
