; The Windows setup program: the window, the console tool, the SCPI server,
; the README and docs/ as HTML pages and the licence texts, for all users
; (Program Files, asks for elevation) or for the user alone (no elevation),
; with Start menu entries, an optional PATH entry and an uninstaller in
; "Apps & features".
;
; makensis -DVERSION=1.2.3 -DARCH=x86-64|i386 -DSTAGE=<files> -DFILES=<list.nsh> -DICON=<.ico>
;          -DOUTFILE=<setup.exe> vq5320.nsi
; FILES, written by scripts/package.sh from STAGE, holds the uninstaller's
; Delete and RMDir lines: it removes what the setup put there, nothing else.

Unicode true
!if "${ARCH}" == "x86-64"
  Target amd64-unicode
  !define D2XX "FTD2XX64.DLL"
  !define MULTIUSER_USE_PROGRAMFILES64
!else
  Target x86-unicode
  !define D2XX "FTD2XX.DLL"
!endif
SetCompressor /SOLID lzma

!define NAME "VQ5320"
!define PUBLISHER "Quellmar"
!define UNINSTALL_PARENT "Software\Microsoft\Windows\CurrentVersion\Uninstall"
!define UNINSTALL_KEY "${UNINSTALL_PARENT}\VQ5320"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "${NAME}"
!include MultiUser.nsh
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include StrFunc.nsh
${UnStrRep}
${StrLoc}
${UnStrLoc}

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${NAME} ${VERSION} (${ARCH})"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

Var Note

!insertmacro MUI_PAGE_LICENSE "${STAGE}\licenses\GPL-3.txt"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!if ! /FileExists "${STAGE}\vq5320_gui.exe"
  !define MUI_COMPONENTSPAGE_TEXT_TOP "This setup holds the console tool and the SCPI server only: the window is in the x86-64 setup."
!endif
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "$Note"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${NAME}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${NAME} setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "GPL-3.0-or-later"

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
  ; The mode the setup ran in: its uninstall key is under HKLM for all users.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    Call un.MultiUser.InstallMode.AllUsers
  ${Else}
    Call un.MultiUser.InstallMode.CurrentUser
  ${EndIf}
FunctionEnd

; Says a line on the console the setup was started from, for silent installs.
Function SayOnConsole
  Exch $0
  System::Call 'kernel32::AttachConsole(i -1)'
  System::Call 'kernel32::GetStdHandle(i -11) p .r1'
  StrLen $2 "$0$\r$\n"
  System::Call 'kernel32::WriteFile(p r1, m "$0$\r$\n", i r2, *i .r3, p 0)'
  Pop $0
FunctionEnd

Section "${NAME} (required)" SectionProgram
  SectionIn RO
  ; The folders above the install folder that the setup makes (a /D= may
  ; name one in a new folder), nearest first, for the uninstaller to remove
  ; again when they are empty.
  StrCpy $0 $INSTDIR
  StrCpy $1 ""
  ${Do}
    ${GetParent} $0 $0
    ${If} $0 == ""
    ${OrIf} ${FileExists} "$0\*.*"
      ${ExitDo}
    ${EndIf}
    StrCpy $1 "$1$0|"
  ${Loop}
  ; Whether this setup makes the Uninstall key itself (a user's first setup does).
  ClearErrors
  EnumRegKey $3 SHCTX "${UNINSTALL_PARENT}" 0
  ${If} ${Errors}
    StrCpy $3 1
  ${Else}
    StrCpy $3 0
  ${EndIf}
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${NAME}"
  !if /FileExists "${STAGE}\vq5320_gui.exe"
    CreateShortcut "$SMPROGRAMS\${NAME}\${NAME}.lnk" "$INSTDIR\vq5320_gui.exe"
  !endif
  CreateShortcut "$SMPROGRAMS\${NAME}\README.lnk" "$INSTDIR\README.html"

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "CreatedFolders" $1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "CreatedUninstallKey" $3
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Put the programs on my PATH (for vq5320_cli and vq5320_scpi)" SectionPath
  ; The user's own PATH; a PATH the setup creates, the uninstaller deletes.
  ReadRegStr $0 HKCU "Environment" "Path"
  ${If} $0 == ""
    WriteRegExpandStr HKCU "Environment" "Path" "$INSTDIR"
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "PathCreated" 1
  ${Else}
    ${StrLoc} $1 ";$0;" ";$INSTDIR;" ">"
    ${If} $1 == ""
      WriteRegExpandStr HKCU "Environment" "Path" "$0;$INSTDIR"
    ${EndIf}
  ${EndIf}
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "PathAdded" 1
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
SectionEnd

; The board needs FTDI's D2XX library, which FTDI's driver installs; the
; programs look for it beside themselves and then in the system folder. Its
; absence is said at the end (on the console for a silent install), and the
; setup still succeeds.
Section "-Note"
  StrCpy $Note "${NAME} ${VERSION} is installed in $INSTDIR."
  ${IfNot} ${FileExists} "$SYSDIR\${D2XX}"
  ${AndIfNot} ${FileExists} "$INSTDIR\${D2XX}"
    StrCpy $0 "Install FTDI's D2XX driver, or put ${D2XX} beside the program: this build needs ${D2XX}."
    StrCpy $Note "$Note$\r$\n$\r$\n$0"
    DetailPrint $0
    ${If} ${Silent}
      Push $0
      Call SayOnConsole
    ${EndIf}
  ${EndIf}
SectionEnd

; /ADDTOPATH selects the PATH entry, for silent installs.
Function .onInit
  ; /D= names the folder; MultiUser's start would put its own default there.
  StrCpy $0 $INSTDIR
  !insertmacro MULTIUSER_INIT
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/ADDTOPATH" $2
  ${IfNot} ${Errors}
    SectionSetFlags ${SectionPath} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

!if /FileExists "${STAGE}\vq5320_gui.exe"
  LangString DESC_SectionProgram ${LANG_ENGLISH} "The window, the console tool vq5320_cli, the SCPI server vq5320_scpi, the README and the licences."
!else
  LangString DESC_SectionProgram ${LANG_ENGLISH} "The console tool vq5320_cli, the SCPI server vq5320_scpi, the README and the licences. No window: it is in the x86-64 setup only."
!endif
LangString DESC_SectionPath ${LANG_ENGLISH} "Adds the install folder to your PATH, so that vq5320_cli and vq5320_scpi run from any command prompt."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionProgram} $(DESC_SectionProgram)
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionPath} $(DESC_SectionPath)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ReadRegStr $1 SHCTX "${UNINSTALL_KEY}" "CreatedFolders"
  ${Do}
    ${UnStrLoc} $2 $1 "|" ">"
    ${If} $2 == ""
      ${ExitDo}
    ${EndIf}
    StrCpy $3 $1 $2
    IntOp $2 $2 + 1
    StrCpy $1 $1 "" $2
    RMDir $3
  ${Loop}

  ; The boards' locks and records that the programs kept while they ran
  ; (%ProgramData%\VQ5320\boards, where every program looks for them): no
  ; program is left to use them.
  ReadEnvStr $0 "ProgramData"
  ${If} $0 != ""
    Delete "$0\VQ5320\boards\*.lock"
    Delete "$0\VQ5320\boards\*.record"
    Delete "$0\VQ5320\boards\*.record.new"
    RMDir "$0\VQ5320\boards"
    RMDir "$0\VQ5320"
  ${EndIf}

  Delete "$SMPROGRAMS\${NAME}\${NAME}.lnk"
  Delete "$SMPROGRAMS\${NAME}\README.lnk"
  RMDir "$SMPROGRAMS\${NAME}"

  ReadRegDWORD $0 SHCTX "${UNINSTALL_KEY}" "PathAdded"
  ${If} $0 == 1
    ReadRegStr $1 HKCU "Environment" "Path"
    ${UnStrRep} $1 ";$1;" ";$INSTDIR;" ";"
    ; Without the separators added above.
    StrCpy $1 $1 "" 1
    StrCpy $1 $1 -1
    ReadRegDWORD $0 SHCTX "${UNINSTALL_KEY}" "PathCreated"
    ${If} $1 == ""
    ${AndIf} $0 == 1
      DeleteRegValue HKCU "Environment" "Path"
    ${Else}
      WriteRegExpandStr HKCU "Environment" "Path" "$1"
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
  ${EndIf}
  ReadRegDWORD $0 SHCTX "${UNINSTALL_KEY}" "CreatedUninstallKey"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ${If} $0 == 1
    DeleteRegKey /ifempty SHCTX "${UNINSTALL_PARENT}"
  ${EndIf}
SectionEnd
