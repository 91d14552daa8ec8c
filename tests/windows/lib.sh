# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shared by the Windows checks (wine-cases.sh, zip.sh): the verdict lines
# and the text filter that turns the host build's texts into what the
# Windows program writes.

failures=0

pass() { echo "ok - $1"; }

# Counts a failed check and returns 1: a script under set -e, whose later
# checks need the earlier ones, stops there; one without goes on to its
# other cases and ends with status 1 when failures is not 0.
fail() {
    echo "not ok - $1"
    failures=$((failures + 1))
    return 1
}

# Shows where ACTUAL departs from EXPECTED, line ends made visible. Its
# status is 0 even though the files differ, so that under set -e the
# failure that follows is still reported.
show_difference() { # expected actual
    diff <(cat -A "$1") <(cat -A "$2") | head -n 40 | sed 's/^/  /' || true
}

# The Windows name of a host folder: Wine's drive Z: is the host's root.
winpath() {
    local path=$1
    printf 'Z:%s' "${path//\//\\}"
}

# Copies standard input with every FROM replaced by TO, as plain text, and
# each line ended by LINE_END (default LF).
replace_text() { # from to [line-end]
    FROM=$1 TO=$2 LINE_END=${3:-$'\n'} awk '
        BEGIN { ORS = ENVIRON["LINE_END"]; from = ENVIRON["FROM"]; to = ENVIRON["TO"] }
        {
            line = $0; out = ""
            while (from != "" && (i = index(line, from)) > 0) {
                out = out substr(line, 1, i - 1) to
                line = substr(line, i + length(from))
            }
            print out line
        }'
}

# Turns what the host build wrote (LF line ends, in host folder FROM) into
# what the Windows program writes: CR LF line ends, folder TO.
windows_text() { # from to
    replace_text "$1" "$2" $'\r\n'
}
