@echo off
rem The DOS calls of the runtime on drive C:, then on A:, a FAT floppy that
rem keeps the read-only attribute and that the last run fills up.
CALLS FILES A: > OUT.TXT
call LEVEL.BAT
A:
C:\CALLS READ-ONLY >> C:\OUT.TXT
call C:\LEVEL.BAT
C:\CALLS FULL >> C:\OUT.TXT
call C:\LEVEL.BAT
C:
echo end>> OUT.TXT
