#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's commands, run as a newcomer would run them: in a fresh clone
# of the committed tree (or a fresh copy of an unpacked release tarball),
# block after block, each from the clone's top.
#   readme.sh main|windows SOURCE_DIR SCRATCH
#
# Every block fenced as ```sh is run; ```text blocks are not. A block
# right after a line "<!-- excerpt: PATH -->" is an excerpt of the file
# PATH of the clone after the run: its lines must appear there in order,
# consecutively, a line "..." standing for any number of lines, and
# /home/you/torvanel standing for the clone's folder.
#
# main:    every block but the Windows ones, without the test workflow
#          (the suite that runs this check);
# windows: only the blocks that use the windows preset.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
mode=$1 source=$2
fresh_scratch "$3"
clone=$SCRATCH/torvanel
blocks=$SCRATCH/blocks
mkdir -p "$blocks" "$SCRATCH/home"

# A git work tree gives a fresh clone of its commit; a tree without git,
# such as an unpacked release tarball, a fresh copy of itself without its
# build folders (those that hold a CMakeCache.txt).
if [ -e "$source/.git" ]; then
    command -v git >/dev/null || skip "git is not installed (Debian package git): no fresh clone of $source can be made"
    top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null) || fail "$source has a .git but is no git work tree"
    [ "$top" -ef "$source" ] || fail "$source is not the top of its git work tree"
    commit=$(git -C "$source" rev-parse HEAD)
    if [ -n "$(git -C "$source" status --porcelain)" ]; then
        echo "NOTE: uncommitted changes in $source are not part of a fresh clone; testing $commit"
    fi
    tested="a fresh clone of $commit"
else
    commit=
    tested="a fresh copy of $source"
fi

if [ "$mode" = windows ]; then
    command -v x86_64-w64-mingw32-g++ >/dev/null ||
        skip "the cross compiler is not installed (Debian package g++-mingw-w64-x86-64)"
else
    missing=
    for tool in man:man-db dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file; do
        command -v "${tool%%:*}" >/dev/null || missing="$missing ${tool%%:*} (Debian package ${tool#*:})"
    done
    [ -z "$missing" ] || skip "the README's commands need:$missing; scripts/install-deps.sh checks"
fi

if [ -n "$commit" ]; then
    git clone -q --no-checkout "$source" "$clone"
    git -C "$clone" checkout -q --detach "$commit"
else
    mkdir "$clone"
    excluded=()
    for entry in "$source"/* "$source"/.[!.]*; do
        [ -d "$entry" ] && [ -f "$entry/CMakeCache.txt" ] && excluded+=("--exclude=./$(basename "$entry")")
    done
    tar -C "$source" "${excluded[@]}" -cf - . | tar -C "$clone" -xf -
fi

awk -v dir="$blocks" '
    function start(name) { out = dir "/" name; printf "" > out; inside = 1 }
    /^<!-- excerpt: .* -->$/ {
        path = $0
        sub(/^<!-- excerpt: /, "", path)
        sub(/ -->$/, "", path)
        next
    }
    /^```/ {
        if (inside) { close(out); inside = 0; next }
        if (path != "") {
            excerpts++
            print path > (dir "/excerpt-" excerpts ".path")
            close(dir "/excerpt-" excerpts ".path")
            start("excerpt-" excerpts)
            path = ""
        } else if ($0 == "```sh") {
            start(sprintf("block-%02d", ++runs))
            print NR > (out ".line")
            close(out ".line")
        } else {
            inside = 2
        }
        next
    }
    inside == 1 { print > out }
' "$clone/README.md"

ran=
for block in "$blocks"/block-*; do
    [ -e "$block" ] || break
    case "$block" in *.line) continue ;; esac
    if grep -q -- '--preset windows' "$block"; then
        [ "$mode" = windows ] || continue
    else
        [ "$mode" = main ] || continue
    fi
    # The test workflow would run this check again, inside itself.
    grep -vx 'cmake --workflow --preset test' "$block" >"$block.run" || true
    [ -s "$block.run" ] || continue
    if [ "$mode" = windows ] && ! grep -q '"name": *"windows"' "$clone/CMakePresets.json"; then
        skip "README.md has Windows commands, but this tree has no windows preset yet"
    fi
    line=$(cat "$block.line")
    echo "== README.md line $line:"
    sed 's/^/   /' "$block.run"
    status=0
    (cd "$clone" && env -u HV_FAMILY -u HV_FAMILY_CLIENT -u ZELM_FAMILY -u ZELM_KEYS \
        -u ZELM_BECOME -u MAKEFLAGS -u MAKELEVEL -u MFLAGS HOME="$SCRATCH/home" \
        bash -euo pipefail "$block.run") >"$block.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$block.log" >&2
        fail "the commands of README.md line $line ended with status $status"
    fi
    ran="$ran $(tr '\n' ';' <"$block.run")"
done

if [ "$mode" = windows ]; then
    [ -n "$ran" ] || fail "README.md has no Windows build commands"
    [ -f "$clone/build-windows/torvanel.exe" ] || fail "the Windows commands made no build-windows/torvanel.exe"
    zips=("$clone"/build-windows/torvanel-*.zip)
    if [ ${#zips[@]} -ne 1 ] || [ ! -f "${zips[0]}" ]; then
        fail "the Windows commands made no single torvanel-*.zip"
    fi
    held=$(cmake -E tar tf "${zips[0]}" | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')
    top=$(basename "${zips[0]}" .zip)
    expected="$top/LICENSE.txt $top/README.txt $top/bin/torvanel.exe $top/torvanel.txt $top/windows.txt "
    [ "$held" = "$expected" ] || fail "$(basename "${zips[0]}") holds: $held"
    echo "build-windows/torvanel.exe built; $(basename "${zips[0]}") holds $held"
    exit 0
fi

for command in 'cmake --workflow --preset sample' 'cmake --workflow --preset test'; do
    grep -qxF -- "$command" "$clone/README.md" || fail "README.md does not give '$command' on a line of its own"
done
# The packages are listed once, in the dependency script that .ci/run
# calls too; the README names the script, not the packages.
grep -qF 'scripts/install-deps.sh build' "$clone/README.md" ||
    fail "README.md does not give scripts/install-deps.sh as its set-up step"
[ -x "$clone/scripts/install-deps.sh" ] || fail "the README's scripts/install-deps.sh is not in the tree"
grep -qF 'scripts/install-deps.sh' "$clone/.ci/run" || fail ".ci/run does not use scripts/install-deps.sh"
if grep -n 'apt-get install' "$clone/README.md" >&2; then
    fail "README.md lists packages of its own instead of naming scripts/install-deps.sh"
fi
# Each of the benchmark's tables in the README has the shape bench/run.sh
# prints: its heading, and rows of as many cells.
headings=$(sed -n 's/^echo "\(| run | .*|\)"$/\1/p' "$clone/bench/run.sh")
[ -n "$headings" ] || fail "bench/run.sh prints no table heading '| run | ...'"
while IFS= read -r heading; do
    grep -qxF -- "$heading" "$clone/README.md" ||
        fail "README.md has no benchmark table with the heading bench/run.sh prints: $heading"
    cells=$(awk -F'|' '{ print NF }' <<<"$heading")
    rows=$(awk -F'|' -v heading="$heading" -v cells="$cells" '
        $0 == heading { inside = 1; next }
        inside && !/^\|/ { exit }
        inside && !/^\|---/ { if (NF != cells) bad++; n++ }
        END { print (bad ? "bad" : n + 0) }' "$clone/README.md")
    [ "$rows" != bad ] || fail "README.md's benchmark table has rows of other shapes than its heading: $heading"
    [ "$rows" -gt 0 ] || fail "README.md's benchmark table has no rows: $heading"
done <<<"$headings"

for file in migrate1.lst migrate2.lst migrate.txt; do
    [ -f "$clone/build/sample/$file" ] || fail "the sample left no build/sample/$file"
done

checked=0
for excerpt in "$blocks"/excerpt-*; do
    [ -e "$excerpt" ] || break
    case "$excerpt" in *.path) continue ;; esac
    path=$(cat "$excerpt.path")
    [ -f "$clone/$path" ] || fail "README.md quotes $path, which the run did not write"
    [ -s "$excerpt" ] || fail "the excerpt of $path is empty"
    awk -v clone="$clone" '
        { sub(/[ \t]+$/, "") }
        FNR == NR { want[++w] = $0; next }
        {
            line = $0
            while ((i = index(line, clone)) > 0)
                line = substr(line, 1, i - 1) "/home/you/torvanel" substr(line, i + length(clone))
            have[++h] = line
        }
        END {
            from = 1
            for (k = 1; k <= w; k = last + 2) {
                for (last = k; last + 1 <= w && want[last + 1] != "..."; last++) {}
                if (want[k] == "...") { last = k - 1; continue }
                found = 0
                for (p = from; p + last - k <= h && !found; p++) {
                    found = 1
                    for (j = 0; j <= last - k; j++)
                        if (have[p + j] != want[k + j]) { found = 0; break }
                }
                if (!found) {
                    print "these lines do not follow one another after line " from - 1 ":"
                    for (j = k; j <= last; j++) print "    " want[j]
                    exit 1
                }
                from = p + last - k
            }
        }' "$excerpt" "$clone/$path" >&2 || fail "README.md's excerpt of $path does not match the file"
    checked=$((checked + 1))
    echo "== excerpt of $path matches"
done
[ "$checked" -gt 0 ] || fail "README.md quotes none of the sample's files"
echo "README.md: every command ran in $tested"
