; The Windows installer: for the user who runs it, without administrator
; rights, into %LOCALAPPDATA%\Programs\Vistamat, with a Start-menu entry
; and an entry in the list of installed programs. The station folder is the
; user's own and the uninstaller never touches it.
;   makensis -DVERSION=… -DSTAGE=… -DOUTFILE=… -DUNINSTALL_FILES=… -DICON=… vistamat.nsi

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vistamat"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "Vistamat ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Vistamat"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Vistamat ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1036 "ProductName" "Vistamat"
VIAddVersionKey /LANG=1036 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation de Vistamat"
VIAddVersionKey /LANG=1036 "LegalCopyright" "Vistamat, logiciel libre"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; The menu starts the program on the user's station folder, made at the
; first start; so does the last page.
!define MUI_FINISHPAGE_RUN "$INSTDIR\vistamat.exe"
!define MUI_FINISHPAGE_RUN_PARAMETERS "--default-station"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

Section "Vistamat"
    SetOutPath "$INSTDIR"
    File /r "${STAGE}/*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The user's own Start menu: no rights needed.
    SetShellVarContext current
    CreateShortCut "$SMPROGRAMS\Vistamat.lnk" "$INSTDIR\vistamat.exe" "--default-station" \
        "$INSTDIR\vistamat.exe" 0 SW_SHOWNORMAL "" "Publier les images SSTV reçues"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Vistamat"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Vistamat"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vistamat.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    ; Only what was installed, by name: a folder chosen by hand may hold
    ; other files, which stay.
    !include "${UNINSTALL_FILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    SetShellVarContext current
    Delete "$SMPROGRAMS\Vistamat.lnk"
    ; Starting with the session would start a program that is gone. The
    ; station folder it named stays, with the settings and the pictures.
    DeleteRegValue HKCU "${RUN_KEY}" "Vistamat"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
