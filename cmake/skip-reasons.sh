#!/bin/sh
# SPDX-License-Identifier: MIT
# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST) on its log: a
# skipped check gives its reason only in its output, which ctest shows for
# failures alone, so each skipped check's reason is printed here, under
# the summary. A shipping check says "SKIP: reason" or "SKIPPED: reason";
# GoogleTest prints "FILE:LINE: Skipped" with the reason on the next line.
#   skip-reasons.sh BUILD_DIR/Testing/Temporary/LastTest.log
# While ctest runs, the log has the name LastTest.log.tmp.
for log in "$1.tmp" "$1"; do
    [ -f "$log" ] || continue
    awk '
        function report(why) {
            if (name == "" || (name in told)) return
            if (!any) print "Why the checks above did not run:"
            any = 1
            told[name] = 1
            if (why == "") why = "(no reason given)"
            print "    " name ": " why
        }
        /^[0-9]+\/[0-9]+ Testing: / {
            name = $0
            sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
            reason_next = 0
            next
        }
        reason_next { reason_next = 0; report($0); next }
        /^SKIP(PED)?: / { why = $0; sub(/^SKIP(PED)?: /, "", why); report(why); next }
        /^[^ ].*:[0-9]+: Skipped$/ { reason_next = 1; next }
    ' "$log"
    exit 0
done
