@echo off
rem How the DOS runtime splits the command tail, and the errorlevel that
rem main()'s result becomes. ARGS.COM ends with its first operand as the
rem errorlevel.
ARGS > OUT.TXT
call LEVEL.BAT
ARGS 3   spaced    out   >> OUT.TXT
call LEVEL.BAT
ARGS 255 "two words" a"b c"d "" x >> OUT.TXT
call LEVEL.BAT
ARGS 1 C:\DIR\FILE.TXT "C:\A B\" mixed Case >> OUT.TXT
call LEVEL.BAT
ARGS 2 tab	here >> OUT.TXT
call LEVEL.BAT
rem Redirected first, since the shell does not see a redirection after an
rem open quote.
>> OUT.TXT ARGS 7 "open to the end
call LEVEL.BAT
rem DOS keeps 126 bytes of the command tail, the CR after them being the 127th.
ARGS 0 1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890 >> OUT.TXT
call LEVEL.BAT
echo end>> OUT.TXT
