@echo off
rem Ctrl+C as DOS sees it in the middle of a call: BREAK.COM raises int 23h
rem just after the call it is told of. On A:, DATA.TXT of 25000 bytes with
rem an older backup, and CUT.TXT.
A:
rem At the second write of the new contents: undone, the older backup kept,
rem and the errorlevel tells of the break.
C:\BREAK.COM 40 2 C:\LENX.COM -fe DATA.TXT 40000 32 > C:\OUT.TXT
call C:\LEVEL.BAT
if exist DATA.$$$ echo DATA.$$$ was left>> C:\OUT.TXT
rem After the first rename of the switch: the new contents are whole and
rem stay, and the errorlevel still tells of the break.
C:\BREAK.COM 56 1 C:\LENX.COM -cb CUT.TXT 10 >> C:\OUT.TXT
call C:\LEVEL.BAT
type CUT.TXT>> C:\OUT.TXT
C:
echo end>> OUT.TXT
