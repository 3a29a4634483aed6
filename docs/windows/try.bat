@echo off
rem Converts the sample address list to full width (menu 4) and shows the result.
rem Double-click it, or type try.bat in a console opened in this folder.
setlocal
cd /d "%~dp0"
KAZE_CVT.exe address.csv address.zen 4
if errorlevel 1 goto failed
rem The list is Shift-JIS, code page 932: the console shows it in that code page,
rem whichever it has, and gets its own back afterwards. The code page is the last
rem word of what chcp says ("Active code page: 437", "Aktive Codepage: 850.").
set oldcp=
for /f "delims=" %%l in ('chcp') do set chcpsays=%%l
for %%w in (%chcpsays%) do set oldcp=%%w
if defined oldcp set oldcp=%oldcp:.=%
chcp 932 >nul
type address.zen
if defined oldcp chcp %oldcp% >nul
echo.
echo The converted list is address.zen, in this folder.
pause
exit /b 0
:failed
echo KAZE_CVT failed: see the message above.
pause
exit /b 1
