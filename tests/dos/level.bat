@echo off
rem Adds to OUT.TXT the errorlevel the program before it ended with, as
rem "if errorlevel" sees it: each test holds for its level and all above.
if errorlevel 255 goto l255
if errorlevel 4 goto other
if errorlevel 3 goto l3
if errorlevel 2 goto l2
if errorlevel 1 goto l1
echo errorlevel 0>> C:\OUT.TXT
goto end
:l1
echo errorlevel 1>> C:\OUT.TXT
goto end
:l2
echo errorlevel 2>> C:\OUT.TXT
goto end
:l3
echo errorlevel 3>> C:\OUT.TXT
goto end
:other
echo errorlevel 4 to 254>> C:\OUT.TXT
goto end
:l255
echo errorlevel 255>> C:\OUT.TXT
:end
