; Per-user installer of Brelmo Agent: no administrator rights, Polish texts, one program
; folder under %LOCALAPPDATA%\Programs, a Start-menu shortcut and an "Apps & features" entry.
;
; Built by the Windows build (target brelmo-installer); by hand:
;   makensis -DVERSION=1.2.3 -DAGENT_EXE=/path/brelmo-agent.exe -DOUTFILE=/path/setup.exe installer/brelmo-agent.nsi
; and optionally -DSIGN_COMMAND=/path/scripts/sign.sh (see below).
;
; Installer command line:
;   /S             silent: no pages; the agent is started again only if it was running
;   /TOKEN=<text>  enrolment token for the family server (the token page offers the same)
;   /WAIT=<s>      how long to wait for a running agent to end (default 30 seconds); a
;                  silent run that gives up changes nothing and exits with code 3
; Uninstaller command line:
;   /S             silent; keeps the agent's data directory
;   /WAIT=<s>      as above

; makensis works in this file's folder, so paths below are relative to it.
Unicode true
; The agent is an x86-64 program, and a 64-bit installer needs no 32-bit subsystem.
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION | AGENT_EXE | OUTFILE
  !error "Define VERSION, AGENT_EXE and OUTFILE (see the top of this file)."
!endif
!searchparse /noerrors "${VERSION}" "" VERSION_MAJOR "." VERSION_MINOR "." VERSION_PATCH
!ifndef VERSION_PATCH
  !error "VERSION must have the form MAJOR.MINOR.PATCH"
!endif

; Release builds pass a command that signs a file in place (scripts/sign.sh): the uninstaller
; is signed before it is packed, the installer once it is written.
!ifdef SIGN_COMMAND
  !uninstfinalize '"${SIGN_COMMAND}" "%1"' = 0
  !finalize '"${SIGN_COMMAND}" "%1"' = 0
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include WinMessages.nsh

!define PRODUCT "Brelmo Agent"
!define PUBLISHER "Brelmo"
!define EXE_NAME "brelmo-agent.exe"
!define UNINSTALLER_NAME "uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brelmo.Agent"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Brelmo.Agent"
!define TOKEN_VARIABLE "BRELMO_AGENT_BOOTSTRAP_TOKEN"
; The running agent: its settings window (hidden while in the tray), the tray menu's
; "Wyjście" command and the mutex it holds until its threads have stopped.
!define AGENT_WINDOW_CLASS "BrelmoCorvanAgentUi"
!define AGENT_EXIT_COMMAND 403
!define AGENT_MUTEX "Local\BrelmoControl.Agent.Corvan"
!define DEFAULT_WAIT_SECONDS 30
!define SYNCHRONIZE 0x00100000
!define ERROR_ACCESS_DENIED 5
; HKEY_CURRENT_USER as the 64-bit handle value the registry functions expect (sign-extended).
!define HKCU_HANDLE -2147483647
!define /math RUN_VALUE_BUFFER_BYTES ${NSIS_MAX_STRLEN} * 2

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION_MAJOR}.${VERSION_MINOR}.${VERSION_PATCH}.0"
VIFileVersion "${VERSION_MAJOR}.${VERSION_MINOR}.${VERSION_PATCH}.0"
VIAddVersionKey /LANG=1045 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1045 "FileDescription" "Instalator programu ${PRODUCT}"
VIAddVersionKey /LANG=1045 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1045 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1045 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1045 "LegalCopyright" "${PUBLISHER}"

Var Token
Var TokenField
Var WaitSeconds
Var AgentWasRunning

!define MUI_ICON "../resources/agent.ico"
!define MUI_UNICON "../resources/agent.ico"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "$(WelcomeText)"
!insertmacro MUI_PAGE_WELCOME
Page custom TokenPage TokenPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Uruchom Agenta"
!define MUI_FINISHPAGE_RUN_FUNCTION StartAgentFromFinishPage
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Polish"

LangString WelcomeText ${LANG_POLISH} "Brelmo Agent to jawny agent nadzoru rodzicielskiego. Działa na tym koncie Windows z widoczną ikoną w zasobniku, łączy komputer z serwerem rodzinnym i pokazuje ekran wyłącznie na żądanie uprawnionego rodzica.$\r$\n$\r$\nInstalacja nie wymaga uprawnień administratora i dotyczy tylko bieżącego konta Windows: uruchom ją na koncie dziecka.$\r$\n$\r$\nJeśli Agent już działa, zostanie zamknięty i uruchomiony ponownie w nowej wersji; tożsamość urządzenia i ustawienia pozostaną bez zmian."
LangString TokenTitle ${LANG_POLISH} "Token rejestracji"
LangString TokenSubtitle ${LANG_POLISH} "Opcjonalne połączenie komputera z kontem rodzica na serwerze."
LangString TokenText ${LANG_POLISH} "Jeśli serwer rodzinny podał token rejestracji dla tego komputera, wklej go poniżej. Agent przekaże go serwerowi przy pierwszym połączeniu; serwer przyjmuje go tylko raz.$\r$\n$\r$\nPole można zostawić puste: komputer połączysz wtedy z rodzicem kodem parowania ze strony Parowanie w oknie Agenta."
LangString AgentStillRunning ${LANG_POLISH} "Brelmo Agent nie zakończył pracy. Zamknij go poleceniem Wyjście w menu jego ikony w zasobniku i wybierz Ponów."
LangString AgentStillRunningAbort ${LANG_POLISH} "Brelmo Agent nadal działa; nic nie zostało zmienione."
LangString KeepDataQuestion ${LANG_POLISH} "Zachować dane Agenta (tożsamość urządzenia, ustawienia i dzienniki)?$\r$\n$\r$\nPo ponownej instalacji komputer połączy się z serwerem jako to samo urządzenie. Wybierz Nie, aby usunąć dane na stałe."

; --- The running agent ---------------------------------------------------------------------

; Asks a running agent to end exactly as its tray menu's "Wyjście" does and waits until its
; process has ended and its mutex is gone, for at most $WaitSeconds. Never kills it: on time-out
; the user may retry, and otherwise (always in silent mode) nothing is changed and the
; installer or uninstaller stops with an error. Sets $AgentWasRunning to 1 when an agent ran.
!macro STOP_RUNNING_AGENT PREFIX
Function ${PREFIX}StopRunningAgent
  Push $0 ; window
  Push $1 ; window already asked to exit
  Push $2 ; process handle
  Push $3 ; milliseconds waited
  Push $4 ; still running
  Push $5
  StrCpy $AgentWasRunning 0
  retry:
  StrCpy $1 0
  StrCpy $2 0
  StrCpy $3 0
  ${Do}
    StrCpy $4 0
    FindWindow $0 "${AGENT_WINDOW_CLASS}"
    ${If} $0 <> 0
      StrCpy $4 1
      ; A new window (also one that appeared while the agent was still starting) is asked once.
      ${If} $0 <> $1
        StrCpy $AgentWasRunning 1
        StrCpy $1 $0
        ${If} $2 <> 0
          System::Call "kernel32::CloseHandle(p r2)"
        ${EndIf}
        System::Call "user32::GetWindowThreadProcessId(p r0, *i .r5)"
        System::Call "kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r5) p .r2"
        System::Call "user32::PostMessageW(p r0, i ${WM_COMMAND}, p ${AGENT_EXIT_COMMAND}, p 0)"
      ${EndIf}
    ${EndIf}
    ; The process keeps the executable open until it has ended.
    ${If} $2 <> 0
      System::Call "kernel32::WaitForSingleObject(p r2, i 0) i .r5"
      ${If} $5 <> 0
        StrCpy $4 1
      ${EndIf}
    ${EndIf}
    ; The mutex outlives the window: the agent holds it until its threads have stopped.
    System::Call "kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w '${AGENT_MUTEX}') p .r5 ?e"
    Pop $0
    ${If} $5 <> 0
      StrCpy $4 1
      System::Call "kernel32::CloseHandle(p r5)"
    ${ElseIf} $0 = ${ERROR_ACCESS_DENIED}
      StrCpy $4 1
    ${EndIf}
    ${If} $4 = 0
      ${Break}
    ${EndIf}
    IntOp $5 $WaitSeconds * 1000
    ${If} $3 >= $5
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $3 $3 + 100
  ${Loop}
  ${If} $2 <> 0
    System::Call "kernel32::CloseHandle(p r2)"
  ${EndIf}
  ${If} $4 <> 0
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(AgentStillRunning)" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 3
    Abort "$(AgentStillRunningAbort)"
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro STOP_RUNNING_AGENT ""
!insertmacro STOP_RUNNING_AGENT "un."

; /WAIT=<seconds>, clamped to 1..600; the default otherwise.
!macro READ_WAIT_OPTION PREFIX
  ${${PREFIX}GetParameters} $0
  ClearErrors
  ${${PREFIX}GetOptions} $0 "/WAIT=" $1
  ${If} ${Errors}
    StrCpy $WaitSeconds ${DEFAULT_WAIT_SECONDS}
  ${Else}
    IntOp $WaitSeconds $1 + 0
    ${If} $WaitSeconds < 1
      StrCpy $WaitSeconds 1
    ${ElseIf} $WaitSeconds > 600
      StrCpy $WaitSeconds 600
    ${EndIf}
  ${EndIf}
!macroend

; Tells running programs (Explorer above all, which starts the next agent) that the per-user
; environment has changed.
!macro BROADCAST_ENVIRONMENT_CHANGE
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

; Starts the installed agent with the given arguments. A program started from here inherits
; the installer's environment, which predates a token just written to the registry.
Function StartAgent
  Exch $0
  Push $1
  ClearErrors
  ReadRegStr $1 HKCU "Environment" "${TOKEN_VARIABLE}"
  ${IfNot} ${Errors}
  ${AndIf} $1 != ""
    System::Call "kernel32::SetEnvironmentVariableW(w '${TOKEN_VARIABLE}', w r1)"
  ${EndIf}
  Exec '"$INSTDIR\${EXE_NAME}" $0'
  Pop $1
  Pop $0
FunctionEnd

Function StartAgentFromFinishPage
  ; An agent restarted by the installation already runs; a second one would only say so.
  FindWindow $0 "${AGENT_WINDOW_CLASS}"
  ${If} $0 = 0
    Push ""
    Call StartAgent
  ${EndIf}
FunctionEnd

; --- Installer -----------------------------------------------------------------------------

Function .onInit
  !insertmacro READ_WAIT_OPTION ""
  ClearErrors
  ${GetOptions} $0 "/TOKEN=" $Token
  ${If} ${Errors}
    StrCpy $Token ""
  ${EndIf}
FunctionEnd

Function TokenPage
  !insertmacro MUI_HEADER_TEXT "$(TokenTitle)" "$(TokenSubtitle)"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 60u "$(TokenText)"
  Pop $0
  ; Masked: the token is a secret, if a short-lived one.
  ${NSD_CreatePassword} 0 66u 100% 13u "$Token"
  Pop $TokenField
  nsDialogs::Show
FunctionEnd

Function TokenPageLeave
  ${NSD_GetText} $TokenField $Token
FunctionEnd

Section "Brelmo Agent"
  Call StopRunningAgent

  SetOutPath "$INSTDIR"
  File "/oname=${EXE_NAME}" "${AGENT_EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER_NAME}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0 SW_SHOWNORMAL "" "Jawny agent Brelmo"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_NAME}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_NAME}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMajor" ${VERSION_MAJOR}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMinor" ${VERSION_MINOR}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The agent reads the token from its environment at every registration; without a new one
  ; a token set by an earlier installation stays as it is.
  ${If} $Token != ""
    WriteRegStr HKCU "Environment" "${TOKEN_VARIABLE}" $Token
    !insertmacro BROADCAST_ENVIRONMENT_CHANGE
  ${EndIf}

  ${If} $AgentWasRunning = 1
    Push "--startup"
    Call StartAgent
  ${EndIf}
SectionEnd

; --- Uninstaller ---------------------------------------------------------------------------

Function un.onInit
  !insertmacro READ_WAIT_OPTION "un."
FunctionEnd

; Removes the agent's autostart value only when it starts this installation's executable: the
; quoted path and " --startup", as the agent itself writes it (letter case aside, as Windows
; paths go). A value of another type, another copy or other arguments belongs to someone else.
Function un.RemoveOwnRunValue
  ; RRF_RT_REG_SZ | RRF_NOEXPAND: a REG_EXPAND_SZ value is not one the agent wrote.
  System::Call "advapi32::RegGetValueW(p ${HKCU_HANDLE}, w '${RUN_KEY}', w '${RUN_VALUE}', i 0x10000002, p 0, w .r1, *i ${RUN_VALUE_BUFFER_BYTES}) i .r0"
  ${If} $0 = 0
  ${AndIf} $1 == '"$INSTDIR\${EXE_NAME}" --startup'
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.StopRunningAgent

  ; Kept unless the user says otherwise; the silent uninstaller always keeps it.
  StrCpy $9 1
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON1 "$(KeepDataQuestion)" /SD IDYES IDYES keep_data
  StrCpy $9 0
  keep_data:

  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\${UNINSTALLER_NAME}"
  ; Only if empty: files the user put there stay.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  Call un.RemoveOwnRunValue

  ; The enrolment token is the agent's own variable and of no use without the agent.
  ClearErrors
  ReadRegStr $0 HKCU "Environment" "${TOKEN_VARIABLE}"
  ${IfNot} ${Errors}
    DeleteRegValue HKCU "Environment" "${TOKEN_VARIABLE}"
    !insertmacro BROADCAST_ENVIRONMENT_CHANGE
  ${EndIf}

  ; The agent's data directory is LOCALAPPDATA\BrelmoControl\Agent, the way the agent finds it.
  ${If} $9 = 0
    ReadEnvStr $0 LOCALAPPDATA
    ${If} $0 != ""
      RMDir /r "$0\BrelmoControl\Agent"
      RMDir "$0\BrelmoControl"
    ${EndIf}
  ${EndIf}

  ; Last, so that the entry disappears only once everything else is done.
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
