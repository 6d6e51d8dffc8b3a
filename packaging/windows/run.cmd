@echo off
rem Starts the Corvanel caster with its three credentials and starts it again
rem 5 s after it stops, unless a credential is missing or unusable.
rem
rem Put each value after its "=" (inside the quotes), and write a % as %%.
rem A value left empty is asked for when this runs in a console window;
rem otherwise the caster names it and stops. Keep this file where only you
rem (and the account that runs it) can read it.
setlocal DisableDelayedExpansion
set "CORVANEL_SOURCE_PASSWORD="
set "CORVANEL_CLIENT_USER="
set "CORVANEL_CLIENT_PASSWORD="

:run
"%~dp0corvanel.exe"
rem Status 2: a credential is missing or unusable; a restart would not help.
if %errorlevel% equ 2 exit /b 2
rem About 5 s; timeout.exe would fail without a console.
ping -n 6 127.0.0.1 >nul
goto run
