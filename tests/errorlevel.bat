@echo off
rem Runs lenx.exe from the current directory the way a batch file uses it,
rem and reports which errorlevel branch each run took.
> data.txt echo 0123456789

rem A cut from the start keeps the line end, which set /p wants.
lenx.exe -cb data.txt 6 > nul
call :branch cut
set /p left=< data.txt
echo cut left %left%

lenx.exe -ce data.txt 10 > nul
call :branch refusal

lenx.exe -cb missing.txt 1 > nul
call :branch missing

lenx.exe > nul
call :branch usage

rem The P*.log files, some named outside any one code page, are made by
rem run_batch.cmake: each must reach lenx as it is and be cut once.
for %%f in (P*.log) do (
  lenx.exe -cb "%%f" 4 > nul
  call :branch loop
)
exit /b 0

rem "if errorlevel N" holds for N and above, so the highest comes first.
:branch
if errorlevel 4 goto other
if errorlevel 3 goto usage
if errorlevel 2 goto unchanged
if errorlevel 1 goto failed
echo %1: rewritten
goto :eof
:usage
echo %1: usage shown
goto :eof
:unchanged
echo %1: nothing to do
goto :eof
:failed
echo %1: file failure
goto :eof
:other
echo %1: unexpected errorlevel %errorlevel%
goto :eof
