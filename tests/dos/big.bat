@echo off
rem Files past 2 GiB, as holes in a directory of the machine's own: BIG.DAT
rem of 2 GiB, HUGE.DAT of 2 GiB and 5 bytes, FOUR.DAT of 4 GiB-1, the largest
rem FAT32 holds, each ending in five letters.
rem Cut to its last bytes, which end at 2 GiB.
LENX.COM -cb BIG.DAT 5 > OUT.TXT
call LEVEL.BAT
type BIG.DAT>> OUT.TXT
rem Ctrl+C at the first read of the file: undone, nothing left beside it.
RUN.COM BREAK=3F:1 LENX.COM -cb HUGE.DAT 3 >> OUT.TXT
call LEVEL.BAT
if exist HUGE.LXN echo HUGE.LXN was left>> OUT.TXT
if exist HUGE.BAK echo HUGE.BAK was made>> OUT.TXT
rem Measured whole: longer than any length the operand can give.
LENX.COM -fe HUGE.DAT 2147483647 32 >> OUT.TXT
call LEVEL.BAT
LENX.COM -fb FOUR.DAT 2147483647 32 >> OUT.TXT
call LEVEL.BAT
rem Bytes past 2 GiB, and the last ones of the longest file.
LENX.COM -cb HUGE.DAT 3 >> OUT.TXT
call LEVEL.BAT
type HUGE.DAT>> OUT.TXT
LENX.COM -cb FOUR.DAT 5 >> OUT.TXT
call LEVEL.BAT
type FOUR.DAT>> OUT.TXT
echo end>> OUT.TXT
