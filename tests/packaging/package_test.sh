#!/bin/sh
# Installs the build into a scratch prefix and builds the Debian package from
# it, then checks what each holds. Usage: package_test.sh BUILD_DIR
set -eu
BUILD=$1
WORK=$(mktemp -d "${TMPDIR:-/tmp}/talvex-package-test.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

PROGRAMS="qvr-import pstdump pstgen talvex-sim"

# make install PREFIX=...: the same install rules with another prefix.
cmake --install "$BUILD" --prefix "$WORK/prefix" > "$WORK/install.log"
for p in $PROGRAMS; do
    [ -x "$WORK/prefix/bin/$p" ] || fail "install: bin/$p missing"
    [ -f "$WORK/prefix/share/man/man1/$p.1" ] || fail "install: share/man/man1/$p.1 missing"
    [ -f "$WORK/prefix/share/bash-completion/completions/$p" ] || fail "install: completion for $p missing"
done
for f in README.md configuration.md architecture.md examples/single-user.xml examples/multi-account.xml \
         examples/admin-import.xml examples/directory-server.xml; do
    [ -f "$WORK/prefix/share/doc/talvex-pst-import/$f" ] || fail "install: share/doc/talvex-pst-import/$f missing"
done
"$WORK/prefix/bin/pstdump" --version | grep -q '^pstdump [0-9]' || fail "installed pstdump does not run"

# make package: the Debian package.
(cd "$BUILD" && cpack -G DEB -B "$WORK/package" > "$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log"; exit 1; }
DEB=$(ls "$WORK"/package/*.deb)
dpkg-deb -c "$DEB" > "$WORK/contents"
for p in $PROGRAMS; do
    grep -q " \./usr/bin/$p\$" "$WORK/contents" || fail ".deb: usr/bin/$p missing"
    grep -q " \./usr/share/man/man1/$p\.1\$" "$WORK/contents" || fail ".deb: man page $p.1 missing"
    grep -q " \./usr/share/bash-completion/completions/$p\$" "$WORK/contents" || fail ".deb: completion $p missing"
done
grep -q " \./usr/share/doc/talvex-pst-import/examples/admin-import.xml\$" "$WORK/contents" ||
    fail ".deb: examples missing"
dpkg-deb -f "$DEB" Package | grep -qx talvex-pst-import || fail ".deb: package name"
# The library dependencies come from the programs themselves.
dpkg-deb -f "$DEB" Depends | grep -q 'libcurl' || fail ".deb: Depends lacks libcurl: $(dpkg-deb -f "$DEB" Depends)"

# What the package unpacks runs.
dpkg-deb -x "$DEB" "$WORK/root"
for p in $PROGRAMS; do
    "$WORK/root/usr/bin/$p" --version | grep -q "^$p [0-9]" || fail "packaged $p --version failed"
    MANWIDTH=80 MANPAGER=cat man -l "$WORK/root/usr/share/man/man1/$p.1" | grep -q '^NAME' ||
        fail "packaged $p.1 does not render"
done

# The wizard, when this build has it: program, manual page, desktop entry.
if [ -x "$BUILD/bin/qvr-import-wizard" ]; then
    for entry in ./usr/bin/qvr-import-wizard ./usr/share/man/man1/qvr-import-wizard.1 \
                 ./usr/share/applications/qvr-import-wizard.desktop \
                 ./usr/share/bash-completion/completions/qvr-import-wizard; do
        grep -q " $entry\$" "$WORK/contents" || fail ".deb: $entry missing"
    done
    desktop-file-validate "$WORK/root/usr/share/applications/qvr-import-wizard.desktop" ||
        fail "the desktop entry does not validate"
    MANWIDTH=80 MANPAGER=cat man -l "$WORK/root/usr/share/man/man1/qvr-import-wizard.1" | grep -q '^NAME' ||
        fail "packaged qvr-import-wizard.1 does not render"
fi

if [ "$failures" -ne 0 ]; then
    echo "contents of $DEB:"; cat "$WORK/contents"
    exit 1
fi
echo "ok: $(basename "$DEB"), $(wc -l < "$WORK/contents") entries"
