# SPDX-License-Identifier: MIT
# The passages of the manual page that hold for the UNIX program only, and
# what the Windows program does instead, for the page as text in the zip:
# cmd runs the release report, TMP or TEMP names its folder (then the
# user's profile folder and the Windows folder, as GetTempPath goes), and
# paths are written with backslashes. Each passage must be found in the
# page, or the build stops: an edit of the page that moves one must bring
# its Windows form along. Each call names the page's source text and its
# Windows form.
windows_passage([[
run through
.BR /bin/sh .
]]
  [[
run through
.BR cmd.exe .
]])
windows_passage([[
.B TMPDIR
The folder of the release report file with
.BR \-a ;
.B /tmp
when it is not set or empty.
]]
  [[
.BR TMP ", " TEMP
The folder of the release report file with
.BR \-a :
.BR TMP ,
or
.B TEMP
when that is not set or empty; without either, the user's profile
folder, and without that the Windows folder.
]])
windows_passage([[TMPDIR "/home/ann/t m p"]] [[TMP "C:\eUsers\eann\et m p"]])
windows_passage([[TMPDIR "/scratch/tmp"]] [[TMP "D:\escratch\etmp"]])
windows_passage([[TMPDIR "/very/long/..."]] [[TMP "C:\every\elong\e..."]])
windows_passage([[
Without
.BR TMPDIR ,
]]
  [[
Without
.B TMP
and
.BR TEMP ,
]])
windows_passage([[.IB $TMPDIR /torvanel XXXXXX /report]] [[.IB %TMP% \etorvanel XXXXXX \ereport]])
windows_passage([[in folder "/home/ann/work"]] [[in folder "C:\eUsers\eann\ework"]])
windows_passage([[Root directory "/home/ann/my work"]] [[Root directory "C:\eUsers\eann\emy work"]])
