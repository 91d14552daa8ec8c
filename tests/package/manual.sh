#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page: formats without a warning and documents what the
# program's own texts name.
#   manual.sh groff|man|mandoc PAGE PROGRAM VERSION SCRATCH
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
mode=$1 page=$2 program=$3 version=$4
fresh_scratch "$5"
export LC_ALL=C.UTF-8

# Prints the body lines of one section of the page rendered as plain text.
section() {
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' "$SCRATCH/page.txt"
}

if [ "$mode" = man ]; then
    command -v man >/dev/null || skip "man is not installed (Debian package man-db)"
    status=0
    MANWIDTH=80 man --warnings -l "$page" >"$SCRATCH/page.txt" 2>"$SCRATCH/warnings" || status=$?
    [ "$status" -eq 0 ] || fail "man --warnings -l ended with status $status: $(cat "$SCRATCH/warnings")"
    [ ! -s "$SCRATCH/warnings" ] || fail "man --warnings -l warned: $(cat "$SCRATCH/warnings")"
    [ -s "$SCRATCH/page.txt" ] || fail "man -l formatted nothing"
    # A terminal of 80 columns shows every line whole.
    width=$(wc -L <"$SCRATCH/page.txt")
    if [ "$width" -gt 80 ]; then
        LC_ALL=C.UTF-8 grep -nE '^.{81}' "$SCRATCH/page.txt" >&2 || true
        fail "the page rendered for 80 columns has lines of up to $width characters"
    fi
    # File names, signal names, commands and values are copied from the
    # page: at any width no word is hyphenated, and a line breaks at a
    # hyphen only inside a word of letters (file-size), never inside a name,
    # an option or a value (.torvanel-k2v9qa.old1).
    for columns in 250 80 60; do
        MANWIDTH=$columns man -l "$page" 2>/dev/null | awk -v report="$SCRATCH/breaks-$columns" '
            function flush() { if (held != "") print held; held = "" }
            {
                sub(/^ +/, "")
                n = split($0, words, / +/)
                for (i = 1; i <= n; i++) {
                    word = words[i]
                    if (held != "") {
                        joined = held word
                        if (joined !~ /^[[:punct:]]*[[:alpha:]‐-]+[[:punct:]]*$/)
                            print "a line breaks inside " joined >> report
                        word = joined
                        held = ""
                    }
                    if (i == n && word ~ /[[:alnum:]][‐-]$/) { held = word; continue }
                    if (word != "") print word
                }
            }
            END { flush() }' >"$SCRATCH/words-$columns"
    done
    for columns in 80 60; do
        if [ -s "$SCRATCH/breaks-$columns" ]; then
            cat "$SCRATCH/breaks-$columns" >&2
            fail "at $columns columns the page breaks a line inside a name, an option or a value"
        fi
        diff "$SCRATCH/words-250" "$SCRATCH/words-$columns" >"$SCRATCH/hyphenated" ||
            fail "at $columns columns the page hyphenates: $(grep '^>' "$SCRATCH/hyphenated" | head -n 3 | tr '\n' ' ')"
    done
    echo "man --warnings -l: no warnings, no line wider than 80 columns, no word cut at 80 or 60"
    exit 0
fi

if [ "$mode" = mandoc ]; then
    # mandoc reads the page as other systems' man does, and lints more
    # strictly than groff: an empty paragraph, a macro out of place.
    command -v mandoc >/dev/null || skip "mandoc is not installed (Debian package mandoc; scripts/install-deps.sh checks)"
    status=0
    mandoc -Tlint -W warning "$page" >"$SCRATCH/warnings" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "mandoc -Tlint -W warning ended with status $status: $(cat "$SCRATCH/warnings")"
    [ ! -s "$SCRATCH/warnings" ] || fail "mandoc -Tlint warned: $(cat "$SCRATCH/warnings")"
    echo "mandoc -Tlint -W warning: no warnings"
    exit 0
fi

command -v groff >/dev/null || skip "groff is not installed (Debian package groff-base)"
status=0
groff -man -ww -z "$page" >"$SCRATCH/warnings" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "groff -man -ww -z ended with status $status: $(cat "$SCRATCH/warnings")"
[ ! -s "$SCRATCH/warnings" ] || fail "groff -man -ww -z warned: $(cat "$SCRATCH/warnings")"

# Plain text: no overstriking, no escape sequences.
groff -man -Tascii -P-cbou "$page" >"$SCRATCH/page.txt"

headings=$(grep -E '^[A-Z][A-Z ]*$' "$SCRATCH/page.txt" | tr '\n' ',')
expected="NAME,SYNOPSIS,DESCRIPTION,OPTIONS,ENVIRONMENT,FILES,RELEASE NAMES,EXIT STATUS,EXAMPLES,NOTES,SEE ALSO,"
[ "$headings" = "$expected" ] || fail "the sections are $headings not $expected"

footer=$(grep -E '^torvanel ' "$SCRATCH/page.txt" | tail -n 1)
case "$footer" in
"torvanel $version "*) ;;
*) fail "the page is for another version than $version: $footer" ;;
esac

# Every option of the usage text has an entry of its own under OPTIONS;
# an entry's tag is the run of words starting with "-" at the tag indent.
status=0
"$program" >/dev/null 2>"$SCRATCH/usage" || status=$?
[ "$status" -eq 1 ] || fail "$program without arguments ended with status $status, not 1"
options=$(grep -oE '(^|[][ |])-[A-Za-z?]' "$SCRATCH/usage" | sed 's/^[][ |]//' | sort -u)
[ -n "$options" ] || fail "found no option in the usage text of $program"
tags=$(section OPTIONS | awk '/^       -/ {
    for (i = 1; i <= NF && $i ~ /^-/; i++) { sub(/,$/, "", $i); print $i } }' | sort -u)
for option in $options; do
    grep -qxF -- "$option" <<<"$tags" || fail "no entry for $option under OPTIONS (entries: ${tags//$'\n'/ })"
done
echo "options of the usage text with an entry: ${options//$'\n'/ }"
# The long options stand beside the fixed usage text, not in it; they have
# entries all the same, and the program's version is the page's.
for option in --help --version; do
    grep -qxF -- "$option" <<<"$tags" || fail "no entry for $option under OPTIONS (entries: ${tags//$'\n'/ })"
done
status=0
said=$("$program" --version) || status=$?
[ "$status" -eq 0 ] || fail "$program --version ended with status $status"
[ "$(head -n 1 <<<"$said")" = "torvanel $version" ] ||
    fail "$program --version printed '$said', not 'torvanel $version' first"

# The examples of the extended help, line for line and in order.
status=0
"$program" -h >"$SCRATCH/help" || status=$?
[ "$status" -eq 0 ] || fail "$program -h ended with status $status"
trim() { sed -E 's/^ +//; s/ +$//'; }
grep -E '^ *\$ ' "$SCRATCH/help" | trim >"$SCRATCH/help-examples"
section EXAMPLES | grep -E '^ *\$ ' | trim >"$SCRATCH/page-examples"
[ -s "$SCRATCH/help-examples" ] || fail "found no example in the extended help"
diff -u "$SCRATCH/help-examples" "$SCRATCH/page-examples" >&2 ||
    fail "the EXAMPLES differ from the extended help's examples"
echo "groff -man -ww: no warnings; sections, version, options and examples match"
