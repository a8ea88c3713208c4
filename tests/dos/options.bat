@echo off
rem lenx's own help, and why a command line is refused, as LENX.COM says
rem them: RUN.COM sends standard error where standard output goes, and adds
rem the errorlevel. The help's lines end as DOS's lines do.
RUN.COM ERRORS LENX.COM --help > OUT.TXT
RUN.COM ERRORS LENX.COM /? >> OUT.TXT
RUN.COM ERRORS LENX.COM -fb DATA.TXT 5 >> OUT.TXT
RUN.COM ERRORS LENX.COM --xyz >> OUT.TXT
RUN.COM ERRORS LENX.COM --quiet -ce DATA.TXT 0x1k >> OUT.TXT
RUN.COM ERRORS LENX.COM --quiet -ce DATA.TXT 200000 EXTRA.TXT >> OUT.TXT
RUN.COM ERRORS LENX.COM --whole-lines -ce BIG.DAT 100 >> OUT.TXT
echo end>> OUT.TXT
