@echo off
rem Why each failure failed, as LENX.COM says it on standard error: RUN.COM
rem sends that where standard output goes, and adds the errorlevel. On A:,
rem a 360 KiB floppy that DATA.TXT and BIG.DAT fill but for about 60 KiB.
A:
C:\RUN.COM ERRORS C:\LENX.COM -ce MISSING.TXT 3 > C:\OUT.TXT
C:\RUN.COM ERRORS C:\LENX.COM -ce NODIR\DATA.TXT 3 >> C:\OUT.TXT
C:\RUN.COM ERRORS C:\LENX.COM -cb *.TXT 5 >> C:\OUT.TXT
C:\RUN.COM ERRORS C:\LENX.COM -cb NUL 5 >> C:\OUT.TXT
C:\RUN.COM ERRORS C:\LENX.COM -cb DATA.LXN 3 >> C:\OUT.TXT
C:\RUN.COM ERRORS C:\LENX.COM -cb DATA.LXB 3 >> C:\OUT.TXT
C:\RUN.COM ERRORS C:\LENX.COM -ce DATA.TXT 12x >> C:\OUT.TXT
C:\RUN.COM ERRORS C:\LENX.COM -ce LOCKED.DAT 3 >> C:\OUT.TXT
C:\RUN.COM ERRORS C:\LENX.COM -ce OLD.TXT 3 >> C:\OUT.TXT
C:\RUN.COM ERRORS C:\LENX.COM -fe DATA.TXT 250000 32 >> C:\OUT.TXT
C:\RUN.COM ERRORS BREAK=40:2 C:\LENX.COM -fe PAD.TXT 40000 32 >> C:\OUT.TXT
echo end>> C:\OUT.TXT
