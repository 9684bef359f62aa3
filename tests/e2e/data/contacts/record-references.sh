#!/bin/sh
# Records what two independent readers find in the contacts and distribution
# lists of every shared PST, for tests/e2e/contacts_e2e_test.cpp:
#   NAME.vcf       readpst -cv (Debian pst-utils): every contact as a vCard
#   NAME.lists.txt pffexport -d (Debian pff-tools): each distribution list's
#                  name and the hex dump pffexport gives of its one-off
#                  member entries (PidLidDistributionListOneOffMembers)
# Run from this directory: ./record-references.sh ../../../data/pst
set -eu
pstdir=$(cd "${1:?usage: record-references.sh PSTDIR}" && pwd)
out=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for pst in "$pstdir"/*.pst; do
    name=$(basename "$pst" .pst)
    mkdir -p "$work/$name/readpst"
    # readpst fails on stores it cannot read; what it wrote is what counts.
    readpst -cv -j 0 -q -o "$work/$name/readpst" "$pst" >/dev/null 2>&1 || true
    find "$work/$name/readpst" -name '*.contacts' -print0 | sort -z | xargs -0 -r cat > "$out/$name.vcf"
    (cd "$work/$name" && pffexport -q -d -t pff "$pst" >/dev/null 2>&1) || true
    : > "$out/$name.lists.txt"
    find "$work/$name" -name DistributionList.txt | sort | while read -r list; do
        dir=$(dirname "$list")
        printf 'List: %s\n' "$(sed -n 's/^Name:[[:space:]]*//p' "$list")" >> "$out/$name.lists.txt"
        awk '/^Maps to entry type:\t\t0x00008054$/ {found = 1; next}
             found && /^Value:$/ {next}
             found && /^0x/ {print; next}
             found {exit}' "$dir/ItemValues.txt" >> "$out/$name.lists.txt"
    done
    [ -s "$out/$name.vcf" ] || rm -f "$out/$name.vcf"
    [ -s "$out/$name.lists.txt" ] || rm -f "$out/$name.lists.txt"
done
