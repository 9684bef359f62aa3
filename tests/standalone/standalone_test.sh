#!/bin/sh
# Clones the repository (its committed state) into an empty temporary folder,
# so no ../shared or any other sibling is there, then runs the configure step
# and the tests labelled pst. Usage: standalone_test.sh SOURCE_DIR
set -eu
SOURCE=$1
if ! git -C "$SOURCE" rev-parse --git-dir > /dev/null 2>&1; then
    echo "not a git checkout: nothing to clone"
    exit 77
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/talvex-standalone.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
git clone --quiet --no-hardlinks "$SOURCE" "$WORK/repo"
git -C "$WORK/repo" checkout --quiet "$(git -C "$SOURCE" rev-parse HEAD)"
ls -A "$WORK"  # the clone, alone
if [ -e "$WORK/shared" ]; then
    echo "something beside the clone" >&2
    exit 1
fi

# Paths inside the temporary folder are hashed relative to it, so a compiler
# cache shared with the main checkout finds the same compilations.
CCACHE_BASEDIR=$WORK
export CCACHE_BASEDIR
cd "$WORK/repo"
cmake -S . -B build -G Ninja -DBUILD_BENCHMARKS=OFF > "$WORK/configure.log" 2>&1 || {
    cat "$WORK/configure.log"
    exit 1
}
# Every test program that carries the label, found where the tests are declared.
TARGETS=$(grep -ho 'talvex_add_test(NAME [A-Za-z0-9_]* LABEL pst$' tests/*/CMakeLists.txt | awk '{print $2}')
echo "building:" $TARGETS
cmake --build build --target $TARGETS > "$WORK/build.log" 2>&1 || {
    tail -n 50 "$WORK/build.log"
    exit 1
}
cd build
ctest -L pst --output-on-failure -j 2
