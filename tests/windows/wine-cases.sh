#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# torvanel.exe on the Windows runtime, run under Wine. Each call runs one
# group of cases, as CTest names them:
#   wine-cases.sh boot|prefix|cleanup|output-files|root-directory|...|early-interrupts
# (boot is the build's: it writes the prefix while the rest compiles, and
# always ends with status 0, as the prefix group judges what it left).
# CTest hands over, in the environment:
#   TORVANEL_EXE         the cross-built program, empty without a cross compiler
#   TORVANEL_START_WITHOUT  a Windows helper that starts a program without
#                        its standard input or output handle
#   TORVANEL_HOLD_LOCK   a Windows helper that holds a lock file as a run
#                        does, until it is killed
#   TORVANEL_HOST_PROBE  a Windows helper that asks the host layer what no
#                        run shows: a lock taken twice, the handler's texts
#   TORVANEL_HOST_INTEL  the host's Intel-flavoured build, whose texts the
#                        Windows program must write with CR LF line ends
#   TORVANEL_HOST_UNIX   the host's Unix-flavoured build, for the one text
#                        the host's Intel build cannot show (a failed report)
#   TORVANEL_GOLDEN      the folder of the golden files
#   TORVANEL_WINE, TORVANEL_WINESERVER   empty when Wine is not installed
#   TORVANEL_SCRATCH     a folder of the build tree for the cases' files
#   WINEPREFIX           the suite's own Wine configuration
# Exit status: 0 every case passed, 1 a case failed, 77 the cross compiler or
# Wine is missing on this machine (CTest reports the group as skipped).
set -u

SKIPPED=77
group=${1:?which group of cases}

# Nothing of the caller's settings may reach the program or pop up a window.
unset HV_FAMILY HV_FAMILY_CLIENT ZELM_FAMILY ZELM_KEYS ZELM_BECOME DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
# Wine takes its code page from the locale, and the cases hand it their
# names in UTF-8 and expect the English one (1252) back: in the C locale
# (LANG unset) it reads the arguments otherwise. The caller's locale must
# not decide it.
unset LANG LANGUAGE
export LC_ALL=C.UTF-8
# No prompt to install the .NET or HTML engines when the prefix is made.
# No Mono or Gecko to offer, and no menu entries for what the prefix holds.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

if [ -z "${TORVANEL_WINE:-}" ] || [ ! -x "$TORVANEL_WINE" ]; then
    echo "SKIPPED: Wine is not installed (Debian packages wine and wine64; scripts/install-deps.sh windows)"
    exit $SKIPPED
fi
# Ends the Wine server of a prefix, if it has one, and waits until it has
# gone.
end_server() { # prefix
    WINEPREFIX=$1 "$TORVANEL_WINESERVER" -k 2>/dev/null
    WINEPREFIX=$1 "$TORVANEL_WINESERVER" -w
}

# The first start of Wine writes the whole prefix. Gives back 0 once the
# prefix is written and its server has ended, else 1 with the reason.
boot_prefix() {
    mkdir -p "$WINEPREFIX" || return 1
    # A first start can fail at once when a stale server of an earlier prefix
    # (one that stood at the same inode) is still around; one retry after
    # ending it is enough.
    if ! "$TORVANEL_WINE" wineboot --init >"$WINEPREFIX.boot.log" 2>&1 &&
        { [ -z "${TORVANEL_WINESERVER:-}" ] || "$TORVANEL_WINESERVER" -k; sleep 1
          ! "$TORVANEL_WINE" wineboot --init >>"$WINEPREFIX.boot.log" 2>&1; }; then
        echo "wineboot could not make the prefix $WINEPREFIX:"
        cat "$WINEPREFIX.boot.log"
        return 1
    fi
    # The prefix is complete once its server has written it and ended:
    # ended at once, as it would end by itself only seconds after wineboot.
    if [ -n "${TORVANEL_WINESERVER:-}" ] &&
        ! end_server "$WINEPREFIX"; then
        echo "the Wine server does not end after wineboot"
        return 1
    fi
}

if [ "$group" = boot ]; then
    boot_prefix || echo "the prefix is left for the suite to write"
    exit 0
fi

if [ -z "${TORVANEL_EXE:-}" ]; then
    echo "SKIPPED: no MinGW-w64 cross compiler, so no torvanel.exe (Debian package g++-mingw-w64-x86-64; scripts/install-deps.sh windows)"
    exit $SKIPPED
fi
# With a cross compiler the build must have made the program and its
# helpers.
for built in "$TORVANEL_EXE" "${TORVANEL_START_WITHOUT:-}" "${TORVANEL_HOLD_LOCK:-}" \
    "${TORVANEL_HOST_PROBE:-}"; do
    if [ ! -f "$built" ]; then
        echo "FAIL: ${built:-a helper (start-without.exe, hold-lock.exe or host-probe.exe)} was not built"
        exit 1
    fi
done

WINE=$TORVANEL_WINE
EXE=$TORVANEL_EXE
START_WITHOUT=${TORVANEL_START_WITHOUT:?}
HOLD_LOCK=${TORVANEL_HOLD_LOCK:?}
HOST_PROBE=${TORVANEL_HOST_PROBE:?}
HOST_INTEL=${TORVANEL_HOST_INTEL:?}
HOST_UNIX=${TORVANEL_HOST_UNIX:?}
GOLDEN=${TORVANEL_GOLDEN:?}
SCRATCH=${TORVANEL_SCRATCH:?}
: "${WINEPREFIX:?}"
export WINEPREFIX

# The families of the golden files.
ZELM_ENV="ZELM_FAMILY=zf ZELM_KEYS=YES ZELM_BECOME=b HV_FAMILY=t"
HALVERN_ENV="HV_FAMILY_CLIENT=hf HV_FAMILY=t"

# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

row=0

# A new, empty folder for one case; prints its physical path, the one that
# Wine reports as the current directory.
fresh_dir() {
    local dir=$SCRATCH/$1
    rm -rf "$dir" && mkdir -p "$dir" && (cd "$dir" && pwd -P)
}

check_same() { # expected actual title
    if cmp -s "$1" "$2"; then
        pass "$3"
    else
        fail "$3"
        echo "  --- expected (cat -A) / +++ actual:"
        show_difference "$1" "$2"
    fi
}

check_status() { # wanted got title
    if [ "$2" -eq "$1" ]; then
        pass "$3"
    else
        fail "$3 (exit status $2, wanted $1)"
    fi
}

# Runs a program in folder DIR with the words of case_env as extra
# environment and stdin from INPUT; stdout and stderr go to DIR.out and
# DIR.err. The exit status is left in $status.
case_env=()
run_in() {
    local dir=$1 input=$2
    shift 2
    (cd "$dir" && exec env "${case_env[@]}" "$@" <"$input" >"$dir.out" 2>"$dir.err")
    status=$?
}

# The Windows program is started by Wine itself, or by the Windows program
# in windows_start, which is given the program's Windows name.
windows_start=()
run_windows() { # dir input args...
    local dir=$1 input=$2 try
    shift 2
    # The program never ends with status 1 without saying why; Wine, when
    # it could not start the program on a busy machine, does. Through the
    # starter, Wine's CreateProcess may fail so too (seen once in CI: error
    # 1359, an internal error), which the starter says with status 125.
    # Such a start is tried once more, and said so.
    for try in 1 2; do
        if [ ${#windows_start[@]} -eq 0 ]; then
            run_in "$dir" "$input" "$WINE" "$EXE" "$@"
        else
            run_in "$dir" "$input" "$WINE" "${windows_start[@]}" "$(winpath "$EXE")" "$@"
        fi
        [ $try -eq 1 ] || break
        if [ "$status" -eq 1 ] && [ ! -s "$dir.out" ] && [ ! -s "$dir.err" ]; then
            echo "NOTE: Wine ended a start with status 1 and no output; it is run again"
        elif [ "$status" -eq 125 ] && grep -q -a '^start-without: cannot start' "$dir.err"; then
            echo "NOTE: Wine could not start the program: $(tr -d '\r' <"$dir.err" | head -n 1); it is run again"
        else
            break
        fi
    done
}

# --- CTest fixture: the Wine prefix and the drive Y: -----------------------

make_prefix() {
    mkdir -p "$SCRATCH/drive-y" || exit 1
    # Written by the build as a rule; here only where it is not (a build
    # without the step, or a prefix removed since).
    if [ ! -f "$WINEPREFIX/system.reg" ] || [ ! -d "$WINEPREFIX/drive_c/windows" ]; then
        if ! boot_prefix; then
            echo "FAIL: the Wine prefix could not be made"
            exit 1
        fi
    fi
    # A drive letter whose root is a scratch folder, for the cases that run
    # at the root of a drive.
    ln -sfn "$SCRATCH/drive-y" "$WINEPREFIX/dosdevices/y:" || exit 1
    if [ -f "$WINEPREFIX/system.reg" ] && [ -d "$WINEPREFIX/drive_c/windows" ]; then
        pass "the Wine prefix is ready"
    else
        fail "the Wine prefix is ready (no system.reg or drive_c\\windows)"
    fi
    # A server for what runs over the suite's own prefix (the zip's cases),
    # kept until the clean-up ends it: a server that ends by itself a
    # moment after its last program can meet the next program's start
    # half-way ("recvmsg: Connection reset by peer").
    if [ -n "${TORVANEL_WINESERVER:-}" ] &&
        ! "$TORVANEL_WINESERVER" -p </dev/null >/dev/null 2>&1; then
        fail "the Wine server of the suite starts"
    fi
}

end_prefix() {
    # The suite's server is ended, and waited for, so that nothing of the
    # suite is left running.
    if [ -z "${TORVANEL_WINESERVER:-}" ]; then
        echo "SKIPPED: no wineserver to wait for"
        exit $SKIPPED
    fi
    # A group that CTest ended at its time limit never ended its own.
    local own
    for own in "$SCRATCH"/prefix-*; do
        [ ! -d "$own" ] || end_server "$own"
    done
    if end_server "$WINEPREFIX"; then
        pass "the Wine server of the suite has ended"
    else
        fail "the Wine server of the suite has ended"
    fi
}

# --- The Intel texts, written by the Windows runtime -----------------------

# Runs the host's Intel build and the Windows program in two new folders
# with the same arguments, and checks that the Windows program gave the
# same status, console texts and files, each in CR LF form, with its own
# current directory where the host build wrote the host folder.
compare_with_host() { # title status env windows-input host-input args...
    local title=$1 wanted=$2 windowsInput=$4 hostInput=$5
    read -r -a case_env <<<"$3"
    shift 5
    row=$((row + 1))
    local dir
    dir=$(fresh_dir "$group-$row") || exit 1
    mkdir "$dir/host" "$dir/win"
    run_in "$dir/host" "$hostInput" "$HOST_INTEL" "$@"
    check_status "$wanted" "$status" "$title: the host Intel build ends with status $wanted"
    run_windows "$dir/win" "$windowsInput" "$@"
    check_status "$wanted" "$status" "$title: torvanel.exe ends with status $wanted"

    local root
    root=$(winpath "$dir/win")
    local stream
    for stream in out err; do
        windows_text "$dir/host" "$root" <"$dir/host.$stream" >"$dir/expected.$stream"
        check_same "$dir/expected.$stream" "$dir/win.$stream" "$title: standard $stream"
    done
    check_same <(ls -A "$dir/host") <(ls -A "$dir/win") "$title: the same files are written"
    local path file
    for path in "$dir/host"/*; do
        file=${path##*/}
        [ -f "$dir/win/$file" ] || continue
        windows_text "$dir/host" "$root" <"$dir/host/$file" >"$dir/expected-$file"
        check_same "$dir/expected-$file" "$dir/win/$file" "$title: $file"
    done
}

group_output_files() {
    compare_with_host "a ZELM snapshot of two releases" 0 "$ZELM_ENV" /dev/null /dev/null \
        -C -f -r v209 -r v210
    compare_with_host "a Halvern snapshot under another output name" 0 "$HALVERN_ENV" \
        /dev/null /dev/null -T -f -o hvx -r v209
    compare_with_host "a Halvern change history" 0 "$HALVERN_ENV" /dev/null /dev/null \
        -T -c -r v209 -r v210
    compare_with_host "a ZELM change history without ZELM_KEYS and ZELM_BECOME" 0 \
        "ZELM_FAMILY=zf HV_FAMILY=t" /dev/null /dev/null -C -c -r v209
    compare_with_host "a release name with a semicolon" 1 "$ZELM_ENV" /dev/null /dev/null \
        -C -f -r 'v2;09'
    compare_with_host "the extended help" 0 "" /dev/null /dev/null -h
}

# --- The root directory in the Intel extract blocks ------------------------

# The Intel second list of a snapshot of the given releases, from the
# golden lists of no release and of one: the block that the second adds
# before its last line, for alpha, stands once for each release. The root
# directory stays @ROOT@ and the line ends LF.
golden_second_list() { # C or T, releases...
    local none=$GOLDEN/second-$1-f-intel-0.lst one=$GOLDEN/second-$1-f-intel-1.lst
    shift
    local lines release
    lines=$(wc -l <"$none")
    if ! cmp -s "$none" <(head -n "$((lines - 1))" "$one"; tail -n 1 "$one"); then
        echo "FAIL: $one is not $none with one block before its last line"
        exit 1
    fi
    head -n "$((lines - 1))" "$none"
    for release in "$@"; do
        sed -n "$lines,\$p" "$one" | sed '$d' | replace_text alpha "$release"
    done
    tail -n 1 "$none"
}

# Runs the host's Intel build in a new folder with the words of case_env and
# these arguments, and checks that the Windows program, just run in DIR,
# printed the same, in CR LF form and with ROOT for the host folder.
check_console_like_host() { # title dir root args...
    local title=$1 dir=$2 root=$3 host
    shift 3
    host=$(fresh_dir "$group-host") || exit 1
    run_in "$host" /dev/null "$HOST_INTEL" "$@"
    windows_text "$host" "$root" <"$host.out" >"$dir.expected-out"
    check_same "$dir.expected-out" "$dir.out" "$title: the console names $root as the root directory"
    check_same /dev/null "$dir.err" "$title: nothing on standard error"
}

# Runs a snapshot in DIR and checks the root directory that the console
# and the second list give.
check_root() { # title dir root source releases...
    local title=$1 dir=$2 root=$3 source=$4
    shift 4
    local args=() release
    for release in "$@"; do
        args+=(-r "$release")
    done
    golden_second_list "${source#-}" "$@" | windows_text @ROOT@ "$root" >"$dir.expected"
    if [ "$source" = -C ]; then
        read -r -a case_env <<<"$ZELM_ENV"
    else
        read -r -a case_env <<<"$HALVERN_ENV"
    fi

    rm -f "$dir"/migrate*
    run_windows "$dir" /dev/null "$source" -f "${args[@]}"
    check_status 0 "$status" "$title: status 0"
    check_console_like_host "$title" "$dir" "$root" "$source" -f "${args[@]}"
    check_same "$dir.expected" "$dir/migrate2.lst" "$title: migrate2.lst"
}

# Runs the "! mkdir" lines of DIR/migrate2.lst through cmd, as the migration
# utility runs them, each followed by its status in brackets (reset before
# it, since mkdir leaves ERRORLEVEL alone on success), and checks
# the statuses and that exactly the folders extract and extract\RELEASE
# were made. In the Intel form every release block makes extract again,
# which fails harmlessly (status 1) once it exists.
check_mkdir_lines() { # title dir releases...
    local title=$1 dir=$2
    shift 2
    rm -rf "$dir/extract"
    tr -d '\r' <"$dir/migrate2.lst" | sed -n 's/^! \(mkdir .*\)$/\1/p' |
        awk 'BEGIN { ORS = "\r\n"; print "@echo off" } { print "cmd /c exit 0"; print; print "echo [%ERRORLEVEL%]" }' \
            >"$dir.mkdir.bat"
    (cd "$dir" && "$WINE" cmd /c "$(winpath "$dir.mkdir.bat")" >"$dir.mkdir.out" 2>/dev/null)
    local release first=0
    {
        for release in "$@"; do
            echo "[$first]"
            echo "[0]"
            first=1
        done
    } | windows_text "" "" >"$dir.mkdir.expected"
    check_same "$dir.mkdir.expected" "$dir.mkdir.out" "$title: each mkdir line ends as expected"
    {
        echo extract
        for release in "$@"; do echo "extract/$release"; done
    } | LC_ALL=C sort -u >"$dir.tree.expected"
    (cd "$dir" && find extract | LC_ALL=C sort) >"$dir.tree"
    check_same "$dir.tree.expected" "$dir.tree" "$title: the mkdir lines make exactly the folders they name"
}

# Names of the characters a release may hold, and one of 200 characters.
ORDINARY_RELEASES=(v2.09 rel_1 c++ a@b x-y v.1.2-rc_3+b@7 "$(printf 'n%.0s' {1..200})")

group_root_directory() {
    local dir
    dir=$(fresh_dir "$group-folder") || exit 1
    check_root "ZELM snapshot in a folder of drive Z:" "$dir" "$(winpath "$dir")" -C v209 v210
    check_root "Halvern snapshot in a folder of drive Z:" "$dir" "$(winpath "$dir")" -T v209
    # Wine maps a folder that is the target of a drive letter to that
    # drive's root, so the program starts in "Y:\".
    dir=$(cd "$SCRATCH/drive-y" && pwd -P) || exit 1
    check_root "ZELM snapshot at the root of drive Y:" "$dir" "Y:" -C v209 v210
    check_root "Halvern snapshot at the root of drive Y:" "$dir" "Y:" -T v209

    # A folder with a blank goes into the snapshot lines by its short name,
    # and the lines then work in the folder itself. Wine's drive Z: gives
    # short names; a drive without them makes the program refuse the folder.
    dir=$(fresh_dir "$group-blank") || exit 1
    mkdir "$dir/my work" && dir="$dir/my work"
    read -r -a case_env <<<"$ZELM_ENV"
    run_windows "$dir" /dev/null -C -f -r v209
    local long short
    long=$(winpath "$dir")
    short=$(sed -n 's/^Writing to root directory: \(.*\)\r$/\1/p' "$dir.out")
    if [ "$status" -ne 0 ] && [ -z "$short" ]; then
        echo "NOTE: this Wine drive gives $long no short name without a blank"
        printf 'ERROR: Root directory "%s" is refused: it holds a blank, and the snapshot view (-f) writes it unquoted into command lines\r\n' \
            "$long" >"$dir.refused"
        check_same "$dir.refused" "$dir.err" "a folder with a blank and no short name: the refusal"
        check_status 1 "$status" "a folder with a blank and no short name: status 1"
        check_same /dev/null <(ls -A "$dir") "a folder with a blank and no short name: no output file"
    else
        case "$short" in
        *" "* | "" | "$long") fail "a folder with a blank is named by a short name without a blank (it says ${short:-nothing})" ;;
        *) pass "a folder with a blank is named by its short name $short" ;;
        esac
        check_root "ZELM snapshot in a folder with a blank" "$dir" "$short" -C v209 v210
        check_mkdir_lines "ZELM snapshot in a folder with a blank" "$dir" v209 v210
        check_root "Halvern snapshot in a folder with a blank" "$dir" "$short" -T v209
        check_mkdir_lines "Halvern snapshot in a folder with a blank" "$dir" v209
    fi
    # The change view writes no command with the folder and names it in full.
    read -r -a case_env <<<"$HALVERN_ENV"
    run_windows "$dir" /dev/null -T -c -r v209
    check_status 0 "$status" "Halvern change history in a folder with a blank: status 0"
    check_console_like_host "Halvern change history in a folder with a blank" "$dir" "$long" -T -c -r v209

    # Windows gives a name that the ANSI code page cannot hold with "?" in
    # place of the character (no code page but UTF-8 holds Devanagari).
    dir=$(fresh_dir "$group-ansi") || exit 1
    mkdir "$dir/क-work" || exit 1
    read -r -a case_env <<<"$ZELM_ENV"
    run_windows "$dir/क-work" /dev/null -C -f -r v209
    check_status 1 "$status" "a folder whose name the code page cannot hold: status 1"
    printf 'ERROR: Root directory "%s\\?-work" is refused: it holds a character that the ANSI code page cannot hold (shown as "?"), and the snapshot view (-f) writes it unquoted into command lines\r\n' \
        "$(winpath "$dir")" >"$dir.refused"
    check_same "$dir.refused" "$dir/क-work.err" "a folder whose name the code page cannot hold: the refusal says so"

    # Ordinary release names in a folder whose name uses the accepted
    # characters; on drive Y: the 200-character name stays within MAX_PATH.
    dir=$(cd "$SCRATCH/drive-y" && pwd -P)/Root.d_2+x@y-z || exit 1
    rm -rf "$dir" && mkdir "$dir" || exit 1
    check_root "ZELM snapshot of ordinary names" "$dir" 'Y:\Root.d_2+x@y-z' -C "${ORDINARY_RELEASES[@]}"
    check_mkdir_lines "ZELM snapshot of ordinary names" "$dir" "${ORDINARY_RELEASES[@]}"
    check_root "Halvern snapshot of ordinary names" "$dir" 'Y:\Root.d_2+x@y-z' -T "${ORDINARY_RELEASES[@]}"
    check_mkdir_lines "Halvern snapshot of ordinary names" "$dir" "${ORDINARY_RELEASES[@]}"
    rm -rf "$dir" "$dir".*
}

# --- The prompt, with standard input redirected ----------------------------

check_prompt() { # title windows-input host-input count
    local dir=$SCRATCH/$group-input
    printf '%b' "$2" >"$dir.windows"
    printf '%b' "$3" >"$dir.host"
    compare_with_host "$1" 0 "$ZELM_ENV" "$dir.windows" "$dir.host" -C -f
    # The count follows the prompt on its line.
    if grep -q -F "Enter release: Total number of releases in list: $4"$'\r' "$SCRATCH/$group-$row/win.out"; then
        pass "$1: $4 releases are read"
    else
        fail "$1: $4 releases are read"
        sed 's/^/  /' "$SCRATCH/$group-$row/win.out"
    fi
}

group_prompt() {
    mkdir -p "$SCRATCH"
    # Text-mode standard input drops the CR of a CR LF line end, so a file
    # made on Windows gives the same names as its Unix form.
    check_prompt "CR LF lines up to an empty line" 'v209\r\nv210\r\n\r\nv999\r\n' \
        'v209\nv210\n\nv999\n' 2
    check_prompt "LF lines, the last without its line end" 'v209\nv210' 'v209\nv210' 2
    check_prompt "empty input" '' '' 0
}

# --- "-a": the report command through the command interpreter --------------

# Runs the same "-a" case with a host build in DIR/host, with stand-ins for
# the report commands that print the prepared report in LF form and end
# with the same status, and a temporary folder DIR/hosttmp.
run_all_on_host() { # program source exit-status
    mkdir "$dir/host" "$dir/hostbin" "$dir/hosttmp"
    tr -d '\r' <"$dir/bin/report.txt" >"$dir/hostbin/report.txt"
    local command
    for command in hvn Report; do
        printf '#!/bin/sh\ncat "%s"\nexit %s\n' "$dir/hostbin/report.txt" "$3" >"$dir/hostbin/$command"
        chmod +x "$dir/hostbin/$command"
    done
    run_in "$dir/host" /dev/null env "PATH=$dir/hostbin:/usr/bin:/bin" "TMPDIR=$dir/hosttmp" \
        "$1" "$2" -f -a
}

# The report file that the console of a failed report names.
report_named() { # console file
    local command name
    command=$(grep -a -F -e '->hvn report' -e '->Report' "$1" | tr -d '\r')
    name=${command#*> }
    printf '%s\n' "${name%% 2>&1}"
}

# Lays out one "-a" case in a new folder: run/ (the current directory),
# bin/ with the stand-in report command and its prepared output,
# TEMPNAME/ as the temporary folder, and run.bat, which points TMP and TEMP
# there before it starts the program. Sets dir, which the caller declares.
prepare_all() { # source tempname exit-status report-bytes
    local source=$1 tempName=$2 exitStatus=$3 report=$4
    row=$((row + 1))
    dir=$(fresh_dir "$group-$row") || exit 1
    mkdir "$dir/run" "$dir/bin" "$dir/$tempName"
    local command=hvn
    if [ "$source" = -C ]; then
        command=Report
        read -r -a case_env <<<"$ZELM_ENV"
    else
        read -r -a case_env <<<"$HALVERN_ENV"
    fi
    printf '%b' "$report" >"$dir/bin/report.txt"
    # The stand-in keeps the words it was given, one per bracket pair, and
    # prints the prepared report on standard output.
    printf '@echo off\r\n> "%%~dp0arguments.txt" echo [%%1] [%%2] [%%3] [%%4] [%%5] [%%6] [%%7] [%%8] [%%9]\r\ntype "%%~dp0report.txt"\r\nexit /b %s\r\n' \
        "$exitStatus" >"$dir/bin/$command.bat"
    local temp
    temp=$(winpath "$dir/$tempName")
    printf '@set TMP=%s\r\n@set TEMP=%s\r\n@%s %%*\r\n@exit /b %%ERRORLEVEL%%\r\n' \
        "$temp" "$temp" "$(winpath "$EXE")" >"$dir/run.bat"
    export WINEPATH
    WINEPATH=$(winpath "$dir/bin")
}

run_all() { # source
    run_in "$dir/run" /dev/null "$WINE" cmd /c "$(winpath "$dir/run.bat")" "$1" -f -a
}

check_arguments() { # title source
    local words
    if [ "$2" = -C ]; then
        words='[-view] [releaseView] [-where] ["dropDate is null"] [-raw] [-family] [zf] [] []'
    else
        words='[report] [-view] [releaseView] [-where] ["dropDate is null"] [-raw] [-family] [hf] []'
    fi
    printf '%s\r\n' "$words" >"$dir/arguments.expected"
    check_same "$dir/arguments.expected" "$dir/bin/arguments.txt" "$1: the report command gets its words"
}

# The report's last line has no line end; v211 is taken all the same.
check_all_releases() { # title source tempname report-line-end
    local title=$1 source=$2 tempName=$3 end=$4 dir
    prepare_all "$source" "$tempName" 0 "v209|2|open|x${end}v210|1|open|y${end}v211|0|open|z"
    run_all "$source"
    check_status 0 "$status" "$title: status 0"
    check_arguments "$title" "$source"
    run_all_on_host "$HOST_INTEL" "$source" 0
    check_status 0 "$status" "$title: the host Intel build ends with status 0"
    windows_text "$dir/host" "$(winpath "$dir/run")" <"$dir/host.out" >"$dir/expected.out"
    check_same "$dir/expected.out" "$dir/run.out" "$title: standard output"
    check_same /dev/null "$dir/run.err" "$title: nothing on standard error"
    if [ -z "$(ls -A "$dir/$tempName")" ]; then
        pass "$title: the report file is removed"
    else
        fail "$title: the report file is removed"
        find "$dir/$tempName" -mindepth 1 | sed 's/^/  /'
    fi
    # The files are those of the same releases given with -r.
    mkdir "$dir/listed"
    run_windows "$dir/listed" /dev/null "$source" -f -r v209 -r v210 -r v211
    local file
    for file in migrate1.lst migrate2.lst migrate.txt; do
        tr -d '\r' <"$dir/listed/$file" |
            windows_text "$(winpath "$dir/listed")" "$(winpath "$dir/run")" >"$dir/expected-$file"
        check_same "$dir/expected-$file" "$dir/run/$file" "$title: $file"
    done
}

check_failed_report() { # title source tempname
    local title=$1 source=$2 tempName=$3 dir
    prepare_all "$source" "$tempName" 4 'cannot reach the family server\r\ngiving up\r\n'
    run_all "$source"
    check_status 1 "$status" "$title: status 1"
    check_arguments "$title" "$source"

    # The report file lies in a folder of its own, which stays with it.
    local kept
    kept=$(ls -A "$dir/$tempName")
    case "$kept" in
    torvanel??????) pass "$title: the report folder is left in place" ;;
    *)
        fail "$title: the report folder is left in place (found: ${kept:-nothing})"
        return
        ;;
    esac
    check_same <(echo report) <(ls -A "$dir/$tempName/$kept") "$title: the report file is left in its folder"
    # The folder may be given by its short name; the file keeps its own.
    local name
    name=$(report_named "$dir/run.out")
    case "$name" in
    *" "* | "") fail "$title: the command names the report file without a blank (it says $name)" ;;
    Z:*"\\$kept\\report") pass "$title: the command names the report file $name" ;;
    *) fail "$title: the command names the report file (it says $name)" ;;
    esac
    # The host's Intel build shows the captured output with "type", which
    # a Unix shell does not have; the Unix build writes the same lines.
    run_all_on_host "$HOST_UNIX" "$source" 4
    check_status 1 "$status" "$title: the host Unix build ends with status 1"
    local hostReport
    hostReport=$(report_named "$dir/host.out")
    windows_text "$hostReport" "$name" <"$dir/host.out" >"$dir/expected.out"
    check_same "$dir/expected.out" "$dir/run.out" "$title: standard output shows the captured output"
    check_same /dev/null "$dir/run.err" "$title: nothing on standard error"
    printf 'cannot reach the family server\r\ngiving up\r\n' >"$dir/report.expected"
    check_same "$dir/report.expected" "$dir/$tempName/$kept/report" "$title: the report file holds the output"
    check_same /dev/null <(ls -A "$dir/run") "$title: no output file is written"
}

group_report() {
    check_all_releases "Halvern report with CR LF lines" -T tmp '\r\n'
    check_all_releases "ZELM report with LF lines" -C tmp '\n'
    check_all_releases "Halvern report in a temporary folder with a blank" -T "tmp dir" '\r\n'
    check_failed_report "failed ZELM report" -C tmp
    check_failed_report "failed Halvern report in a temporary folder with a blank" -T "tmp dir"
}

# --- The earlier files are replaced only after a complete run -------------

group_replace() {
    read -r -a case_env <<<"$ZELM_ENV"
    local dir title="an output name that is a folder" file
    dir=$(fresh_dir "$group-folder") || exit 1
    for file in migrate1.lst migrate.txt; do
        printf 'earlier %s\r\n' "$file" >"$dir/$file"
    done
    mkdir "$dir/migrate2.lst"
    run_windows "$dir" /dev/null -C -f -r v209
    check_status 1 "$status" "$title: status 1"
    # Errors show each backslash once, as typed.
    printf 'ERROR: Could not replace file "migrate2.lst" in folder "%s": it is a folder\r\n' \
        "$(winpath "$dir")" >"$dir.expected-err"
    check_same "$dir.expected-err" "$dir.err" "$title: the error names the file and its folder"
    for file in migrate1.lst migrate.txt; do
        printf 'earlier %s\r\n' "$file" >"$dir.expected-$file"
        check_same "$dir.expected-$file" "$dir/$file" "$title: $file is left as it was"
    done
    check_same <(printf '%s\n' migrate.txt migrate1.lst migrate2.lst) <(LC_ALL=C ls -A "$dir") \
        "$title: no other file is left in the folder"

    # Without the folder in the way, the run replaces all three.
    title="a complete run over the earlier files"
    rmdir "$dir/migrate2.lst"
    printf 'earlier migrate2.lst\r\n' >"$dir/migrate2.lst"
    local host
    host=$(fresh_dir "$group-host") || exit 1
    run_in "$host" /dev/null "$HOST_INTEL" -C -f -r v209
    run_windows "$dir" /dev/null -C -f -r v209
    check_status 0 "$status" "$title: status 0"
    for file in migrate1.lst migrate2.lst migrate.txt; do
        windows_text "$host" "$(winpath "$dir")" <"$host/$file" >"$dir.expected-$file"
        check_same "$dir.expected-$file" "$dir/$file" "$title: $file is replaced"
    done
    check_same <(printf '%s\n' migrate.txt migrate1.lst migrate2.lst) <(LC_ALL=C ls -A "$dir") \
        "$title: no temporary file is left in the folder"

    title="an output name in a folder that does not exist"
    run_windows "$dir" /dev/null -C -f -o 'missing\out' -r v209
    check_status 1 "$status" "$title: status 1"
    for file in out1.lst out2.lst out.txt; do
        printf 'Error: Could not open file "%s" in folder "%s\\missing": Path not found\r\n' \
            "$file" "$(winpath "$dir")"
    done >"$dir.expected-open"
    check_same "$dir.expected-open" "$dir.err" "$title: the errors show each backslash once"
    check_same <(printf '%s\n' migrate.txt migrate1.lst migrate2.lst) <(LC_ALL=C ls -A "$dir") \
        "$title: no file is added to the folder"

    # The folder of an error is the absolute Windows name of the folder the
    # output would lie in, with backslashes however the base was written,
    # also where the whole name passes MAX_PATH (260): a folder of 255
    # characters (the most that a message shows uncut) and "\fam1.lst".
    local deep missing entry given folder
    deep=$(fresh_dir "$group-deep") || exit 1
    missing=$(printf 'm%.0s' $(seq 1 $((255 - ${#deep} - 3))))
    for entry in "nosuch/fam|nosuch" "nosuch\\sub/fam|nosuch\\sub" "$missing/fam|$missing"; do
        given=${entry%%|*} folder=${entry#*|}
        title="the folder of an output name in a folder that does not exist (-o ${given:0:20}...)"
        run_windows "$deep" /dev/null -C -f -o "$given" -r v209
        check_status 1 "$status" "$title: status 1"
        for file in 1.lst 2.lst .txt; do
            printf 'Error: Could not open file "fam%s" in folder "%s\\%s": Path not found\r\n' \
                "$file" "$(winpath "$deep")" "$folder"
        done >"$deep.expected-folders"
        check_same "$deep.expected-folders" "$deep.err" \
            "$title: each error names the file by its own name and the absolute folder in Windows form, once"
        check_same /dev/null <(ls -A "$deep") "$title: no file is made"
    done

    # A base that names a device, in any case and with any extension, is
    # refused before any file is made; nul.txt would swallow the checklist.
    local base device
    for base in nul:nul.txt Com:Com1.lst con.x:con.x1.lst; do
        device=${base#*:} base=${base%%:*}
        check_device_base "$base" "$base" "$device"
    done

    # The migration utility still reads the second list: its rename fails,
    # and the first list, already in place, goes back.
    title="a second list that another program holds open"
    dir=$(fresh_dir "$group-held") || exit 1
    for file in migrate1.lst migrate2.lst migrate.txt; do
        printf 'earlier %s\r\n' "$file" >"$dir/$file"
    done
    (cd "$dir" && exec "$WINE" cmd /c "ping -n 5 127.0.0.1 >nul <migrate2.lst") &
    local holder=$! waited
    # The holder is a host process of its own: the list is open once one of
    # its descriptors names it.
    for waited in $(seq 1 200); do
        find /proc/[0-9]*/fd -lname "$dir/migrate2.lst" 2>/dev/null | grep -q . && break
        sleep 0.05
    done
    [ "$waited" -lt 200 ] || fail "$title: the holder opened the list"
    run_windows "$dir" /dev/null -C -f -r v209
    check_status 1 "$status" "$title: status 1"
    shown=$(winpath "$dir")
    printf 'ERROR: Could not replace file "migrate2.lst" in folder "%s": Sharing violation\r\n' \
        "$shown" >"$dir.expected-err"
    check_same "$dir.expected-err" "$dir.err" "$title: the error names the file and the reason"
    for file in migrate1.lst migrate2.lst migrate.txt; do
        printf 'earlier %s\r\n' "$file" >"$dir.expected-$file"
        check_same "$dir.expected-$file" "$dir/$file" "$title: $file is left as it was"
    done
    check_same <(printf '%s\n' migrate.txt migrate1.lst migrate2.lst) <(LC_ALL=C ls -A "$dir") \
        "$title: no other file is left in the folder"
    # Its work is done: the holder is not waited for to the end of its pings.
    kill "$holder" 2>/dev/null
    wait "$holder"
}

# Runs with the output base ARGUMENT and checks that it is refused, with
# the base and the device's file name shown as the program has them, before
# any file is made.
check_device_base() { # argument shown-base shown-device
    local title="the base name $1, which makes the device $1${3#"$2"}" dir
    read -r -a case_env <<<"$ZELM_ENV"
    dir=$(fresh_dir "$group-device") || exit 1
    run_windows "$dir" /dev/null -C -f -o "$1" -r v209
    check_status 1 "$status" "$title: status 1"
    printf 'ERROR: Output FileName "%s" is refused: "%s" names a device\r\n' "$2" "$3" \
        >"$dir.expected-err"
    check_same "$dir.expected-err" "$dir.err" "$title: the refusal"
    check_same /dev/null <(ls -A "$dir") "$title: no file is made"
}

# --- Device names with a superscript digit --------------------------------

# The system reads a name in UTF-16, where COM and LPT with a superscript
# one, two or three name a port too, though the ANSI code page gives the
# program other bytes. The argument goes in the locale's UTF-8, and Wine
# hands it over in its ANSI code page, 1252, where the superscripts are
# 0xB9, 0xB2 and 0xB3; the program's messages carry those bytes.
group_devices() {
    check_device_base 'com¹' $'com\xb9' $'com\xb9.txt'
    check_device_base 'lpt²' $'lpt\xb2' $'lpt\xb2.txt'
    check_device_base 'LPT³' $'LPT\xb3' $'LPT\xb3.txt'
}

# --- The lock: one run at a time, and none blocked by a dead one ----------

# The earlier run's files, in a new folder DIR.
write_earlier() { # dir
    local file
    for file in migrate1.lst migrate2.lst migrate.txt; do
        printf 'earlier %s\r\n' "$file" >"$1/$file"
    done
}

# What the host's Intel build writes for this run, in CR LF form for the
# Windows folder DIR, into DIR.expected-FILE.
expect_host_files() { # dir args...
    local dir=$1 host file
    shift
    host=$(fresh_dir "$group-host") || exit 1
    run_in "$host" /dev/null "$HOST_INTEL" "$@"
    for file in migrate1.lst migrate2.lst migrate.txt; do
        windows_text "$host" "$(winpath "$dir")" <"$host/$file" >"$dir.expected-$file"
    done
}

# Checks that DIR holds the three files of a complete run, and nothing else.
check_complete_set() { # title dir
    local file
    for file in migrate1.lst migrate2.lst migrate.txt; do
        check_same "$2.expected-$file" "$2/$file" "$1: $file is the new one"
    done
    check_same <(printf '%s\n' migrate.txt migrate1.lst migrate2.lst) <(LC_ALL=C ls -A "$2") \
        "$1: only the three files are left"
}

milliseconds() { date +%s%3N; }

group_lock() {
    read -r -a case_env <<<"$ZELM_ENV"
    local dir title="a second run while another holds the lock"
    dir=$(fresh_dir "$group-held") || exit 1
    write_earlier "$dir"
    # The holder stands for a first run that has written its journal.
    (cd "$dir" && exec "$WINE" "$HOLD_LOCK" migrate.lock 4242 winhost abc123 >"$dir.holder" 2>&1) &
    local holder=$! waited
    for waited in $(seq 1 300); do
        grep -q locked "$dir.holder" && break
        sleep 0.1
    done
    if [ "$waited" -ge 300 ]; then
        fail "$title: the holder takes the lock"
        sed 's/^/  /' "$dir.holder"
    fi
    local started elapsed
    started=$(milliseconds)
    run_windows "$dir" /dev/null -C -f -r v209
    elapsed=$(($(milliseconds) - started))
    check_status 1 "$status" "$title: status 1"
    printf 'ERROR: Could not lock file "migrate.lock" in folder "%s": process 4242 on winhost is writing these files; run again once it has ended\r\n' \
        "$(winpath "$dir")" >"$dir.expected-err"
    check_same "$dir.expected-err" "$dir.err" "$title: the refusal names the holder"
    if [ "$elapsed" -ge 3000 ]; then
        pass "$title: it waits 3 seconds for the lock first"
    else
        fail "$title: it waits 3 seconds for the lock first (refused after $elapsed ms)"
    fi
    local file
    for file in migrate1.lst migrate2.lst migrate.txt; do
        printf 'earlier %s\r\n' "$file" >"$dir.expected-$file"
        check_same "$dir.expected-$file" "$dir/$file" "$title: $file is left as it was"
    done
    check_same <(printf '4242 winhost abc123\n') "$dir/migrate.lock" "$title: the holder's journal stays"
    check_same <(printf '%s\n' migrate.lock migrate.txt migrate1.lst migrate2.lst) \
        <(LC_ALL=C ls -A "$dir") "$title: nothing else is made"

    # The holder dies as a run killed between two renames: its first list
    # is new, the earlier one under the name its journal gives.
    title="a run after the holder of the lock was killed"
    mv "$dir/migrate1.lst" "$dir/.torvanel-abc123.old1"
    printf 'new migrate1.lst\r\n' >"$dir/migrate1.lst"
    : >"$dir/.torvanel-abc123"
    kill -KILL "$holder"
    wait "$holder"
    check_status $((128 + 9)) $? "$title: the holder is killed"
    expect_host_files "$dir" -C -f -r v209
    run_windows "$dir" /dev/null -C -f -r v209
    check_status 0 "$status" "$title: status 0"
    check_same /dev/null "$dir.err" "$title: nothing on standard error"
    check_complete_set "$title" "$dir"

    # No process holds the lock that a dead run left.
    title="a run over a lock file that a dead run left"
    dir=$(fresh_dir "$group-left") || exit 1
    write_earlier "$dir"
    printf '4242 winhost abc123\n' >"$dir/migrate.lock"
    expect_host_files "$dir" -C -f -r v209
    run_windows "$dir" /dev/null -C -f -r v209
    check_status 0 "$status" "$title: status 0"
    check_same /dev/null "$dir.err" "$title: nothing on standard error"
    check_complete_set "$title" "$dir"
}

# --- A start without standard handles -------------------------------------

# Wine fills a standard descriptor that the host closed with a handle of its
# own, so a parent that leaves the handle out is the one that shows how the
# program copes on Windows.
group_console() {
    read -r -a case_env <<<"$ZELM_ENV"
    local dir
    dir=$(fresh_dir "$group-stdout") || exit 1
    mkdir "$dir/win"
    windows_start=("$START_WITHOUT" stdout)
    run_windows "$dir/win" /dev/null -C -f -r v209
    check_status 1 "$status" "started without standard output: status 1"
    printf 'ERROR: Could not write to standard output\r\n' >"$dir/expected.err"
    check_same "$dir/expected.err" "$dir/win.err" "started without standard output: the reason on standard error"
    check_same /dev/null "$dir/win.out" "started without standard output: nothing reaches the parent's output"
    # The run failed, so it replaces no file; and no output file took over
    # the missing descriptor.
    check_same /dev/null <(ls -A "$dir/win") "started without standard output: no output file is written"

    # The prompt reads no names, as from an empty file.
    windows_start=("$START_WITHOUT" stdin)
    compare_with_host "started without standard input, at the prompt" 0 "$ZELM_ENV" \
        /dev/null /dev/null -C -f
    windows_start=()
}

# --- Names that Windows would change or read otherwise ----------------------

# Runs with ARGS and standard input from INPUT and checks that the run is
# refused with the one line REFUSAL before any file is made.
check_refused() { # title refusal input args...
    local title=$1 refusal=$2 input=$3 dir
    shift 3
    read -r -a case_env <<<"$ZELM_ENV"
    dir=$(fresh_dir "$group-refused") || exit 1
    run_windows "$dir" "$input" "$@"
    check_status 1 "$status" "$title: status 1"
    printf '%s\r\n' "$refusal" >"$dir.expected-err"
    check_same "$dir.expected-err" "$dir.err" "$title: the refusal"
    check_same /dev/null <(ls -A "$dir") "$title: no file is made"
}

# A release name becomes a folder of the second list's commands; an
# argument or a variable that the code page cannot hold would reach the run
# as a look-alike ("va" for "vā"); a colon past a drive letter makes a
# stream of another file. Wine's ANSI code page is 1252, which has no "ā"
# and no full-width digit.
group_names() {
    local name
    for name in con aux.txt NUL Lpt9.v2; do
        check_refused "the release $name" \
            "ERROR: Release name \"$name\" is refused: Windows reads it as a device" /dev/null \
            -C -f -r "$name"
    done
    check_refused "the release v1." \
        'ERROR: Release name "v1." is refused: it ends with ".", which Windows drops from a folder name' \
        /dev/null -C -f -r v1.
    mkdir -p "$SCRATCH"
    printf 'v209\r\ncon\r\n' >"$SCRATCH/$group-typed"
    check_refused "the release con typed at the prompt" \
        'ERROR: Release name "con" is refused: Windows reads it as a device' "$SCRATCH/$group-typed" -C -f
    check_refused "the release vā" \
        'ERROR: Parameter 4 "v?" is refused: it holds a character that the ANSI code page cannot hold (shown as "?")' \
        /dev/null -C -f -r vā
    check_refused "the release v２" \
        'ERROR: Parameter 4 "v?" is refused: it holds a character that the ANSI code page cannot hold (shown as "?")' \
        /dev/null -C -f -r v２
    check_refused "the base vā" \
        'ERROR: Parameter 4 "v?" is refused: it holds a character that the ANSI code page cannot hold (shown as "?")' \
        /dev/null -C -f -o vā -r v209
    check_refused "the base fam:" \
        'ERROR: Output FileName "fam:" is refused: it holds the character ":", which Windows reads as a stream of a file (a colon may only follow a drive letter at the start)' \
        /dev/null -C -f -o fam: -r v209
    case_env=(ZELM_FAMILY=zā ZELM_KEYS=YES ZELM_BECOME=b HV_FAMILY=t)
    local dir
    dir=$(fresh_dir "$group-variable") || exit 1
    run_windows "$dir" /dev/null -C -f -r v209
    check_status 1 "$status" "the family zā: status 1"
    printf 'ERROR: ZELM_FAMILY "z?" is refused: it holds a character that the ANSI code page cannot hold (shown as "?")\r\n' \
        >"$dir.expected-err"
    check_same "$dir.expected-err" "$dir.err" "the family zā: the refusal names the variable"
    check_same /dev/null <(ls -A "$dir") "the family zā: no file is made"

    # A drive letter at the start is a drive: Y:fam is fam in the current
    # folder of drive Y:, whose root is a scratch folder.
    dir=$(cd "$SCRATCH/drive-y" && pwd -P) || exit 1
    rm -f "$dir"/fam*
    read -r -a case_env <<<"$ZELM_ENV"
    run_windows "$dir" /dev/null -C -c -o Y:fam -r v209
    check_status 0 "$status" "the base Y:fam: status 0"
    check_same <(printf '%s\n' fam.txt fam1.lst fam2.lst) <(cd "$dir" && LC_ALL=C ls -A fam*) \
        "the base Y:fam: its three files are made on drive Y:"
    rm -f "$dir"/fam* "$dir".*
}

# --- Interrupts: Ctrl+C, as Wine gives it for SIGINT -----------------------

# Wine turns a SIGINT into Ctrl+C for the process that gets it, run in a
# thread of its own as on Windows. The status that Ctrl+C ends a process
# with is STATUS_CONTROL_C_EXIT, of which the host sees the low byte.
CONTROL_C_STATUS=58

# How many runs of a batch go at once: each waits for Wine most of the time.
BATCH=6

# A run ends within seconds even on a busy machine. One that Wine leaves
# hanging (seen once: a SIGINT in Wine's own start, which then stopped on
# an assertion of the C library) is killed after this long, which leaves
# DIR.hung beside it, rather than holding its group until CTest's own
# limit, which leaves the group's Wine server behind. timeout passes the
# interrupt on to the run, and with --foreground to the run alone, as the
# shell's would have gone.
RUN_LIMIT_SECONDS=30
KILLED_STATUS=$((128 + 9))
LIMITED=(timeout --foreground -s KILL "$RUN_LIMIT_SECONDS")

# Waits for the run PID of DIR and writes its status into DIR.status.
wait_run() { # pid dir started-seconds
    local status=0
    wait "$1" || status=$?
    [ $((SECONDS - $3)) -lt "$RUN_LIMIT_SECONDS" ] || : >"$2.hung"
    echo "$status" >"$2.status"
}

# Starts a snapshot run in DIR with its console into DIR.out and DIR.err;
# its process id is left in $!.
start_run() { # dir
    (cd "$1" && exec "${LIMITED[@]}" env "${case_env[@]}" "$WINE" "$EXE" -C -f -r v209 >"$1.out" 2>"$1.err") &
}

# A run interrupted right after its completion line has succeeded: the
# handler never reaches the run's state once the run has ended, and the
# interrupt changes nothing.
late_interrupt() { # dir delay-ms
    local dir=$1 line pid started=$SECONDS
    rm -f "$dir.pipe" "$dir.sent" "$dir.hung" && mkfifo "$dir.pipe" || exit 1
    (cd "$dir" && exec "${LIMITED[@]}" env "${case_env[@]}" "$WINE" "$EXE" -C -f -r v209 >"$dir.pipe" 2>"$dir.err") &
    pid=$!
    while IFS= read -r line; do
        case $line in
        "Processing complete"*)
            [ "$2" -eq 0 ] || sleep "0.00$2"
            kill -INT "$pid" 2>/dev/null
            : >"$dir.sent"
            ;;
        esac
    done <"$dir.pipe"
    wait_run "$pid" "$dir" "$started"
}

# A run interrupted early leaves nothing that no error line names.
early_interrupt() { # dir delay-ms
    local dir=$1 pid started=$SECONDS
    write_earlier "$dir"
    rm -f "$dir.hung"
    start_run "$dir"
    pid=$!
    sleep "0.0$2"
    kill -INT "$pid" 2>/dev/null
    wait_run "$pid" "$dir" "$started"
}

# Runs COUNT cases of KIND, BATCH at once, each in a folder of its own, the
# delay going through FIRST..FIRST+SPAN-1 ms.
run_interrupted() { # kind count first span
    local kind=$1 i dir
    for i in $(seq 1 "$2"); do
        dir=$(fresh_dir "$group-$kind/$i") || exit 1
        case $kind in
        late) late_interrupt "$dir" $(($3 + i % $4)) & ;;
        *) early_interrupt "$dir" $(($3 + i % $4)) & ;;
        esac
        [ $((i % BATCH)) -ne 0 ] || wait
    done
    wait
}

check_late_interrupts() {
    local i dir status crashed=0 statuses=0 seen unstarted=0 late=0
    run_interrupted late 120 0 5
    for i in $(seq 1 120); do
        dir=$SCRATCH/$group-late/$i
        status=$(cat "$dir.status")
        # Wine may fail to start the program on a busy machine: status 1,
        # nothing printed, nothing made, and so no interrupt sent.
        if [ "$status" -eq 1 ] && [ ! -e "$dir.sent" ] && [ ! -s "$dir.err" ] &&
            [ -z "$(find "$dir" -mindepth 1 -print -quit)" ]; then
            unstarted=$((unstarted + 1))
            continue
        fi
        # Wine ends some of these runs itself as it takes the process down,
        # after the run's own end with 0: the thread it starts for the
        # event, come too late, says so in a line of its own and ends the
        # process with status 1 should the run's own thread have ended
        # first, or the process is killed (seen twice in CI). Either way
        # the three files are in place, as checked below.
        if [ ! -e "$dir.hung" ] && { [ "$status" -eq "$KILLED_STATUS" ] ||
            { [ "$status" -eq 1 ] && grep -q -a '^wine client error' "$dir.err"; }; }; then
            late=$((late + 1))
            echo "  run $i was ended by Wine after the run's own end (status $status)"
        elif [ "$status" -ne 0 ]; then
            statuses=$((statuses + 1))
            [ "$statuses" -gt 1 ] || echo "  run $i ended with status $status"
        fi
        # Wine may say that the event's thread came too late to start, in
        # a line of its own; anything else on standard error is the run's.
        if grep -v -a '^wine client error' "$dir.err" | grep -q -a .; then
            crashed=$((crashed + 1))
            [ "$crashed" -gt 1 ] || { echo "  run $i (status $status):"; sed 's/^/    /' "$dir.err"; }
        fi
        seen=$(find "$dir" -mindepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
        [ "$seen" = "migrate.txt migrate1.lst migrate2.lst " ] || { crashed=$((crashed + 1)); echo "  run $i left: $seen"; }
    done
    [ "$unstarted" -eq 0 ] || echo "NOTE: Wine did not start $unstarted of the 120 runs"
    if [ "$unstarted" -gt 6 ]; then
        fail "Wine started at least 114 of the 120 runs ($unstarted were not)"
    fi
    if [ "$late" -gt 6 ]; then
        fail "Wine ended at most 6 of the 120 runs after their own end ($late did)"
    fi
    if [ "$statuses" -eq 0 ]; then
        pass "120 runs interrupted 0-4 ms after the completion line end with status 0"
    else
        fail "120 runs interrupted 0-4 ms after the completion line end with status 0 ($statuses did not)"
    fi
    if [ "$crashed" -eq 0 ]; then
        pass "120 runs interrupted after the completion line write nothing on standard error and leave the three files"
    else
        fail "120 runs interrupted after the completion line write nothing on standard error and leave the three files ($crashed did not)"
    fi
}

check_early_interrupts() {
    local i dir status unnamed=0 interrupted=0 name left="" hung=0
    run_interrupted early 150 10 36
    for i in $(seq 1 150); do
        dir=$SCRATCH/$group-early/$i
        status=$(cat "$dir.status")
        # A SIGINT that comes before Wine has set its handlers ends the
        # process as the signal does, before the program has started.
        case $status in
        0 | 130) continue ;;
        "$CONTROL_C_STATUS") interrupted=$((interrupted + 1)) ;;
        1 | "$KILLED_STATUS")
            # Wine itself may give up on a SIGINT that comes while it starts
            # the program, or hang: status 1, or killed (after the limit, for
            # a hang), with no error line of the program's and the folder as
            # it was. The program's own failures say why.
            if ! tr -d '\r' <"$dir.err" | grep -q -a -E '^(ERROR|Error): ' &&
                [ "$(find "$dir" -mindepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')" = \
                    "migrate.txt migrate1.lst migrate2.lst " ]; then
                if [ "$status" -eq "$KILLED_STATUS" ]; then
                    hung=$((hung + 1))
                    if [ -e "$dir.hung" ]; then
                        echo "  run $i hung before the program had made anything, and was killed; its standard error:"
                    else
                        echo "  run $i was killed before the program had made anything; its standard error:"
                    fi
                    tr -d '\r' <"$dir.err" | sed 's/^/    /'
                fi
                continue
            fi
            unnamed=$((unnamed + 1))
            echo "  run $i ended with status $status; its standard error:"
            tr -d '\r' <"$dir.err" | sed 's/^/    /'
            ;;
        *)
            unnamed=$((unnamed + 1))
            echo "  run $i ended with status $status; its standard error:"
            tr -d '\r' <"$dir.err" | sed 's/^/    /'
            ;;
        esac
        # Every name the run made and left is named as left, so that the
        # next run or the administrator can put it right.
        while IFS= read -r name; do
            case $name in migrate1.lst | migrate2.lst | migrate.txt) continue ;; esac
            tr -d '\r' <"$dir.err" | grep -q -a -F "\"$name\"" && continue
            unnamed=$((unnamed + 1))
            left="$left $i:$name"
        done < <(ls -A "$dir")
    done
    echo "  $interrupted of 150 runs were interrupted"
    if [ "$hung" -gt 3 ]; then
        fail "at most 3 of 150 runs hang or are killed in Wine's start ($hung were)"
    fi
    if [ "$unnamed" -eq 0 ]; then
        pass "150 runs interrupted 10-45 ms after start leave no name that an error line does not name"
    else
        fail "150 runs interrupted 10-45 ms after start leave no name that an error line does not name (left unnamed:$left)"
    fi
}

# The lock that a clean-up finds taken through its own handle (an interrupt
# between the lock and its record) is the run's own.
check_relock() {
    local dir
    dir=$(fresh_dir "$group-relock") || exit 1
    (cd "$dir" && "$WINE" "$HOST_PROBE" relock migrate.lock >"$dir.out" 2>&1)
    printf 'first OK\r\nagain OK\r\nother BUSY\r\n' >"$dir.expected"
    check_same "$dir.expected" "$dir.out" "a lock taken twice through its handle is held, and another is kept out"
}

# The handler builds its texts from a table of Windows' own texts. Wine's
# message table has shorter texts of its own for each of them, so the two
# agree only where neither has a text: "system error <number>".
check_fault_texts() {
    local dir code safe system bad=0
    dir=$(fresh_dir "$group-faults") || exit 1
    "$WINE" "$HOST_PROBE" faults | tr -d '\r' >"$dir.out"
    while IFS='|' read -r code safe system; do
        case $code in
        1 | 987654321)
            [ "$safe" = "system error $code" ] || { bad=1; echo "  $code: $safe"; }
            [ "$code" = 1 ] || [ "$safe" = "$system" ] || { bad=1; echo "  $code: $safe / $system"; }
            ;;
        *)
            case $safe in
            "" | "system error"* | *. | *" ") bad=1; echo "  $code: \"$safe\"" ;;
            esac
            ;;
        esac
    done <"$dir.out"
    if [ "$bad" -eq 0 ] && [ "$(wc -l <"$dir.out")" -eq 21 ]; then
        pass "the handler has a text for each fault of its table, and system error <number> for the rest"
    else
        fail "the handler has a text for each fault of its table, and system error <number> for the rest"
    fi
}

# Lays out an "-a" case whose report command starts a child of its own
# (ping, waiting 30 seconds) before it prints the report.
prepare_waiting_report() {
    prepare_all -C tmp 0 'v209|2|open|x\r\n'
    printf '@echo off\r\nping -n 30 127.0.0.1 >nul\r\ntype "%%~dp0report.txt"\r\n' >"$dir/bin/Report.bat"
    # The run's own status, as cmd has it: the host sees only cmd's.
    local temp
    temp=$(winpath "$dir/tmp")
    printf '@set TMP=%s\r\n@set TEMP=%s\r\n@%s %%*\r\n@echo %%ERRORLEVEL%%>"%s"\r\n' \
        "$temp" "$temp" "$(winpath "$EXE")" "$(winpath "$dir/run.status")" >"$dir/run.bat"
}

# The process ids of this group's prefix whose Windows command line begins
# with PATTERN: other groups, beside this one, run the same program with
# the same words.
processes_like() { # pattern
    local path line args own
    for path in /proc/[0-9]*; do
        # Read by the shell itself: a process started for each entry would
        # make every look take as long as the machine has processes.
        mapfile -d '' -t args 2>/dev/null <"$path/cmdline" || continue
        line="${args[*]}"
        case $line in "$1"*) ;; *) continue ;; esac
        mapfile -d '' -t args 2>/dev/null <"$path/environ" || continue
        for own in "${args[@]}"; do
            [ "$own" != "WINEPREFIX=$WINEPREFIX" ] || { echo "${path#/proc/}"; break; }
        done
    done
}

# Whether process PID is gone or has ended (a zombie that Wine has not
# reaped yet).
ended() { # pid
    [ ! -d "/proc/$1" ] || [ "$(cut -d ' ' -f 3 "/proc/$1/stat" 2>/dev/null)" = Z ]
}

check_interrupted_report() {
    local title="Ctrl+C to the run alone while the report command runs" dir
    prepare_waiting_report
    run_all -C &
    local outer=$! waited run="" child=""
    for waited in $(seq 1 400); do
        child=$(processes_like 'ping -n 30')
        [ -z "$child" ] || break
        sleep 0.05
    done
    run=$(processes_like "$(winpath "$EXE") -C -f -a")
    if [ -z "$run" ] || [ -z "$child" ]; then
        fail "$title: the run and the command's child are found"
        kill "$outer" 2>/dev/null
        wait "$outer"
        return
    fi
    local started elapsed
    started=$(milliseconds)
    kill -INT "$run"
    until ended "$run" || [ $(($(milliseconds) - started)) -ge 5000 ]; do
        sleep 0.01
    done
    elapsed=$(($(milliseconds) - started))
    wait "$outer"
    # STATUS_CONTROL_C_EXIT, as a signed number.
    check_same <(printf -- '-1073741510\r\n') "$dir/run.status" "$title: it ends as Ctrl+C ends a process"
    if [ "$elapsed" -lt 1000 ]; then
        pass "$title: the run ends within a second ($elapsed ms)"
    else
        fail "$title: the run ends within a second ($elapsed ms)"
    fi
    local left
    left=$(processes_like 'ping -n 30'; processes_like 'cmd.exe /c Report')
    if [ -z "$left" ]; then
        pass "$title: no process of the command is left"
    else
        fail "$title: no process of the command is left (left: $left)"
        # shellcheck disable=SC2086
        kill -KILL $left 2>/dev/null
    fi
    check_same /dev/null <(ls -A "$dir/tmp") "$title: the report folder is gone"
    check_same /dev/null "$dir/run.err" "$title: nothing on standard error"
    check_same /dev/null <(ls -A "$dir/run") "$title: no output file is written"
}

# Four groups, so that each runs within its own few seconds and the
# crowds of interrupted runs go beside the rest.
group_interrupts() {
    read -r -a case_env <<<"$ZELM_ENV"
    check_relock
    check_fault_texts
}

group_report_interrupt() {
    read -r -a case_env <<<"$ZELM_ENV"
    check_interrupted_report
}

group_late_interrupts() {
    read -r -a case_env <<<"$ZELM_ENV"
    check_late_interrupts
}

group_early_interrupts() {
    read -r -a case_env <<<"$ZELM_ENV"
    check_early_interrupts
}

# Each group of cases runs over a prefix of its own, a copy of the suite's
# that shares its files, and with a server of its own: through one server
# every call of every group would wait its turn. The server is kept until
# the group ends, as one that ended by itself a moment after its last
# program could meet the next program's start half-way.
own_prefix() {
    local own=$SCRATCH/prefix-$group
    # The server of a run of the group that was ended before its own end
    # could end it is found by its prefix, which goes next.
    if [ -n "${TORVANEL_WINESERVER:-}" ] && [ -d "$own" ]; then
        end_server "$own"
    fi
    rm -rf "$own" && cp -al "$WINEPREFIX" "$own" || exit 1
    # Its server writes the registry of its own copy.
    local registry
    for registry in "$own"/*.reg; do
        cp --remove-destination "$WINEPREFIX/${registry##*/}" "$registry" || exit 1
    done
    export WINEPREFIX=$own
    if [ -n "${TORVANEL_WINESERVER:-}" ]; then
        "$TORVANEL_WINESERVER" -p </dev/null >/dev/null 2>&1 || fail "the group's Wine server starts"
        trap 'end_server "$WINEPREFIX"' EXIT
    fi
}

case "$group" in
prefix | cleanup) ;;
*) own_prefix ;;
esac

case "$group" in
prefix) make_prefix ;;
cleanup) end_prefix ;;
output-files) group_output_files ;;
root-directory) group_root_directory ;;
prompt) group_prompt ;;
report) group_report ;;
console) group_console ;;
replace) group_replace ;;
devices) group_devices ;;
lock) group_lock ;;
names) group_names ;;
interrupts) group_interrupts ;;
report-interrupt) group_report_interrupt ;;
late-interrupts) group_late_interrupts ;;
early-interrupts) group_early_interrupts ;;
*)
    echo "FAIL: no group of cases named $group"
    exit 1
    ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
exit 0
