@echo off
rem What LENX.COM does that only DOS shows. On A:, a 360 KiB floppy that
rem DATA.TXT and BIG.DAT, 150000 bytes each, leave about 60 KiB of free:
A:
rem A pad whose new contents do not fit: the file and the older backup stay
rem as they were, and nothing is left beside them.
C:\LENX.COM -fe DATA.TXT 250000 32 > C:\OUT.TXT
call C:\LEVEL.BAT
type DATA.BAK>> C:\OUT.TXT
rem A cut whose new contents do not fit either.
C:\LENX.COM -cb BIG.DAT 90000 >> C:\OUT.TXT
call C:\LEVEL.BAT
rem A zero fill is zeros, though FAT has no holes and the clusters it goes
rem to held the runs' new contents just before.
C:\LENX.COM -fe SMALL.DAT 30000 0 >> C:\OUT.TXT
call C:\LEVEL.BAT
rem A read-only file.
C:\LENX.COM -ce LOCKED.DAT 3 >> C:\OUT.TXT
call C:\LEVEL.BAT
rem A read-only older backup, which DOS would rename but not delete.
C:\LENX.COM -ce OLD.TXT 3 >> C:\OUT.TXT
call C:\LEVEL.BAT
C:
rem A name typed in lower case and longer than 8.3 reaches the file DOS
rem makes of it, and messages show that name.
LENX.COM -cb longname.text 4 >> OUT.TXT
call LEVEL.BAT
type LONGNAME.TEX>> OUT.TXT
type LONGNAME.BAK>> OUT.TXT
rem The names a rewrite works under are no files of the user's.
LENX.COM -cb DATA.LXN 3 >> OUT.TXT
call LEVEL.BAT
LENX.COM -cb DATA.LXO 3 >> OUT.TXT
call LEVEL.BAT
LENX.COM -cb DATA.LXB 3 >> OUT.TXT
call LEVEL.BAT
rem New contents that a stopped run left beside the file are thrown away;
rem the files of other programs beside it, under DOS's common names for
rem temporary and backup files, are left as they are.
LENX.COM -cb DATA.TXT 5 >> OUT.TXT
call LEVEL.BAT
type DATA.TXT>> OUT.TXT
if exist DATA.LXN echo DATA.LXN is still there>> OUT.TXT
type DATA.$$$>> OUT.TXT
type DATA.$$B>> OUT.TXT
type DATA.BAK>> OUT.TXT
rem Neither a wildcard nor a device is a file.
LENX.COM -cb *.TXT 5 >> OUT.TXT
call LEVEL.BAT
LENX.COM -cb NUL 5 >> OUT.TXT
call LEVEL.BAT
rem A length past DOS's 32 bits, which the Linux build would read.
LENX.COM -ce DATA.TXT 2147483648 >> OUT.TXT
call LEVEL.BAT
LENX.COM -ce DATA.TXT -2147483649 >> OUT.TXT
call LEVEL.BAT
LENX.COM -fe DATA.TXT 2G 32 >> OUT.TXT
call LEVEL.BAT
rem The version's line ends as DOS's lines do, where Linux's has an LF.
LENX.COM --version >> OUT.TXT
call LEVEL.BAT
echo end>> OUT.TXT
