@echo off
rem Converts the sample address list to full width (menu 4) and shows the result.
rem Double-click it, or type try.bat in a console opened in this folder.
setlocal
cd /d "%~dp0"
KAZE_CVT.exe address.csv address.zen 4
if errorlevel 1 goto failed
type address.zen
echo.
echo The converted list is address.zen, in this folder.
goto end
:failed
echo KAZE_CVT failed: see the message above.
:end
pause
