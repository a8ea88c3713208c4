@echo off
rem The files under lenx's working names that a stopped run left, told from
rem the files of others by the names beside them, their dates and their
rem attributes; and the steps of the switch that DOS may refuse. RUN.COM
rem sends standard error where standard output goes.
rem A DATA.LXN older than DATA.TXT is no new contents made from it: it is
rem in the way, and kept.
RUN.COM ERRORS LENX.COM -cb DATA.TXT 5 > OUT.TXT
type DATA.LXN>> OUT.TXT
rem A NOTE.LXB newer than NOTE.BAK was not moved aside for it.
RUN.COM ERRORS LENX.COM -cb NOTE.TXT 5 >> OUT.TXT
type NOTE.LXB>> OUT.TXT
rem An OLD.LXB older than OLD.BAK is the older backup of a run stopped in
rem its last rename: cleared, and OLD.BAK replaced.
RUN.COM ERRORS LENX.COM -cb OLD.TXT 5 >> OUT.TXT
type OLD.TXT>> OUT.TXT
type OLD.BAK>> OUT.TXT
rem A run stopped between the two renames of its switch: PUT.TXT is back
rem from PUT.LXO, and cut.
RUN.COM ERRORS LENX.COM -cb PUT.TXT 3 >> OUT.TXT
type PUT.TXT>> OUT.TXT
type PUT.BAK>> OUT.TXT
rem The same names, but BAD.LXN is older than BAD.LXO: nothing is moved,
rem and BAD.LXO is in the way.
RUN.COM ERRORS LENX.COM -cb BAD.TXT 3 >> OUT.TXT
rem The new contents in MSG.TXT, the old ones left in MSG.LXO: refused, and
rem the message names MSG.LXO.
RUN.COM ERRORS LENX.COM -cb MSG.TXT 3 >> OUT.TXT
rem The commit refused: the rewrite is undone.
RUN.COM ERRORS FAIL=68:1 LENX.COM -cb COM.TXT 3 >> OUT.TXT
type COM.TXT>> OUT.TXT
rem The last rename refused (the fourth, after LAST.BAK was moved aside):
rem LAST.BAK is put back, and LAST.TXT has its old contents.
RUN.COM ERRORS FAIL=56:4 LENX.COM -cb LAST.TXT 4 >> OUT.TXT
type LAST.TXT>> OUT.TXT
type LAST.BAK>> OUT.TXT
rem On A:, a hidden system file: the new file is so too, and the backup.
A:
C:\RUN.COM ERRORS C:\LENX.COM -ce HIDDEN.SYS 4 >> C:\OUT.TXT
C:
echo end>> OUT.TXT
