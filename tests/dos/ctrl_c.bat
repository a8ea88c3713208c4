@echo off
rem Ctrl+C as DOS sees it in the middle of a call: RUN.COM raises int 23h
rem just after the call it is told of. On A:, DATA.TXT of 25000 bytes with
rem an older backup, and CUT.TXT.
A:
rem At the second write of the new contents: undone, the older backup kept,
rem and the errorlevel tells of the break.
C:\RUN.COM BREAK=40:2 C:\LENX.COM -fe DATA.TXT 40000 32 > C:\OUT.TXT
call C:\LEVEL.BAT
if exist DATA.LXN echo DATA.LXN was left>> C:\OUT.TXT
rem After the first rename of the switch: the new contents are whole and
rem stay, and the errorlevel still tells of the break.
C:\RUN.COM BREAK=56:1 C:\LENX.COM -cb CUT.TXT 10 >> C:\OUT.TXT
call C:\LEVEL.BAT
type CUT.TXT>> C:\OUT.TXT
C:
rem Too little memory for the data's 64 KiB segment beside the code: lenx
rem does not start, and nothing is touched.
RUN.COM MEMORY=80000 LENX.COM --version >> OUT.TXT
call LEVEL.BAT
RUN.COM MEMORY=80000 LENX.COM -cb DATA.TXT 5 >> OUT.TXT
call LEVEL.BAT
type DATA.TXT>> OUT.TXT
if exist DATA.BAK echo DATA.BAK was made>> OUT.TXT
rem Memory for the code and the data but none for the copy's block beside
rem them: the copy goes through the transfer block.
RUN.COM MEMORY=130000 LENX.COM --version >> OUT.TXT
call LEVEL.BAT
RUN.COM MEMORY=130000 LENX.COM -cb LOW.TXT 2100 >> OUT.TXT
call LEVEL.BAT
type LOW.TXT>> OUT.TXT
echo end>> OUT.TXT
