; The Kestrune Reader's installer package and its uninstaller.
;
; Built by the setup's build with makensis and carried inside kestrune-setup
; as a blob. The setup runs it as
;     reader-setup.exe /S [/UPDATE] /D=<folder>
; with /D= last and unquoted, even when the folder holds blanks. Run without
; arguments it shows its own screens.
;
; The build passes:
;   VERSION     the reader's version, written as DisplayVersion byte for byte
;   READER_EXE  the reader program, installed as kestrune-reader.exe
;   NOTICES     the third-party notices, installed as ThirdPartyNotices.txt
;   PROOF_ICON  the reading copies' icon, installed as kestrune-proof.ico
;   OUTFILE     where the package goes

Unicode true
; Windows x64 only; Wine here has no 32-bit side either.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
!ifdef KESTRUNE_SILENT
; A test build: silent without /S, as a headless Wine has no screens to show.
SilentInstall silent
!endif

!include FileFunc.nsh
!include LogicLib.nsh

!define PRODUCT "Kestrune Reader"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define PROG_ID "Kestrune.ReadingCopy"
; The reader's id in the setup's manifest, as its record beside the reader
; names it.
!define SETUP_ID "reader"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText " "
ShowInstDetails nevershow
ShowUninstDetails nevershow

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Set by /UPDATE: the setup is replacing an older version in place. The old
; files go through the registered uninstaller, while what the user arranged
; (shortcuts, the .proof association, the Uninstall entry) stays as it is.
Var Update

; The folder that /D= asks for, read from the raw command line: for a
; folder that cannot be made, NSIS drops /D= without a word and installs into
; the default folder. The package fails instead of installing where it was
; not asked to.
Var Chosen

; Whether the command line holds `/UPDATE` as a word of its own.
!macro ReadUpdateSwitch
  StrCpy $Update 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/UPDATE" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 == ""
    StrCpy $Update 1
  ${EndIf}
!macroend

Function .onInit
  SetRegView 64
  SetShellVarContext all
  !insertmacro ReadUpdateSwitch
  Call ReadChosenFolder
FunctionEnd

; $Chosen = what follows the last " /D=" of the command line, without
; trailing backslashes; empty when there is none.
Function ReadChosenFolder
  StrCpy $Chosen ""
  System::Call 'kernel32::GetCommandLineW() t .r0'
  StrLen $1 $0
  StrCpy $2 0
  ${DoWhile} $2 < $1
    StrCpy $3 $0 4 $2
    ${If} $3 S== " /D="
      IntOp $4 $2 + 4
      StrCpy $Chosen $0 "" $4
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  ${DoWhile} $Chosen != ""
    StrCpy $3 $Chosen 1 -1
    ${IfThen} $3 != "\" ${|} ${Break} ${|}
    StrCpy $Chosen $Chosen -1
  ${Loop}
FunctionEnd

; The program the installed version leaves through, set by ChooseOldRemover:
; the command, and the program file it starts.
Var OldRemover
Var OldProgram
; 1 when this run made the install folder, so a failed run takes it away.
Var MadeFolder

; $R3 = the full path Windows opens for $R1.
Function FullPath
  System::Call 'kernel32::GetFullPathNameW(w R1, i ${NSIS_MAX_STRLEN}, w .R3, p 0) i .r9'
  ${If} $9 == 0
    StrCpy $R3 $R1
  ${EndIf}
FunctionEnd

; The Uninstall entry's command ($R0) may start only the setup's remover or
; this package's uninstaller in the folder being updated; $OldRemover is set
; to the command that runs it. Any other command is never run: the update
; stops before anything is written.
Function ChooseOldRemover
  StrCpy $R1 $R0 1
  ${If} $R1 == '"'
    StrCpy $R1 $R0 "" 1
    StrCpy $R2 0
    StrLen $R4 $R1
    ${DoWhile} $R2 < $R4
      StrCpy $R5 $R1 1 $R2
      ${IfThen} $R5 == '"' ${|} ${Break} ${|}
      IntOp $R2 $R2 + 1
    ${Loop}
    StrCpy $R1 $R1 $R2
  ${Else}
    StrCpy $R1 $R0
  ${EndIf}
  Call FullPath
  StrCpy $R6 $R3
  StrCpy $R1 "$INSTDIR\setup.exe"
  Call FullPath
  ${If} $R6 == $R3
    StrCpy $OldRemover '"$INSTDIR\setup.exe" --remove'
    StrCpy $OldProgram "$INSTDIR\setup.exe"
    Return
  ${EndIf}
  StrCpy $R1 "$INSTDIR\uninstall.exe"
  Call FullPath
  ${If} $R6 == $R3
    StrCpy $OldRemover '"$INSTDIR\uninstall.exe"'
    StrCpy $OldProgram "$INSTDIR\uninstall.exe"
    Return
  ${EndIf}
  SetErrorLevel 8
  Abort "The installed version's uninstaller is not in its folder; it is not run."
FunctionEnd

; An update in place is whole or not at all. Each new file is written beside
; the old one under a name of its own (~NAME.new); every old file is then
; moved aside (~NAME.old: renaming a file is allowed where writing it is
; not), the new ones are moved in, the listing is written, the mark
; ~update.done says so, and only then do the old files go, and the mark last.
; A run that stops before the mark puts the old files back; a run that is
; cut off (power lost, the package ended) leaves on disk everything either
; version needs, and the setup's next run, or its remover, finishes the
; update when the mark is there and puts the old files back when it is not.
; The setup knows these names as the app's own leftovers.

; Renames $R1 to $R2 in the folder, replacing it when $R3 is 1; tries for
; about five seconds, as a program that has just ended may still hold its
; file for a moment. $0 is non-zero on success.
Function MoveInFolder
  StrCpy $R4 0
  ${Do}
    ${If} $R3 == 1
      System::Call 'kernel32::MoveFileExW(w "$INSTDIR\$R1", w "$INSTDIR\$R2", i 9) i .r0'
    ${Else}
      System::Call 'kernel32::MoveFileExW(w "$INSTDIR\$R1", w "$INSTDIR\$R2", i 8) i .r0'
    ${EndIf}
    ${IfThen} $0 != 0 ${|} Return ${|}
    IntOp $R4 $R4 + 1
    ${IfThen} $R4 >= 20 ${|} Return ${|}
    Sleep 250
  ${Loop}
FunctionEnd

; Moves an old file aside; a file that is not there has nothing to keep. On
; failure the run stops with code 5 and .onInstFailed puts back what went.
!macro SetAside FINAL OLD
  ${If} ${FileExists} "$INSTDIR\${FINAL}"
    StrCpy $R1 "${FINAL}"
    StrCpy $R2 "${OLD}"
    StrCpy $R3 0
    Call MoveInFolder
    ${If} $0 == 0
      SetErrorLevel 5
      Abort "The reader's files could not be moved aside."
    ${EndIf}
  ${EndIf}
!macroend

; Puts a file written beside the old one in its place; on failure the run
; stops with code 5.
!macro PutInPlace STAGED FINAL
  StrCpy $R1 "${STAGED}"
  StrCpy $R2 "${FINAL}"
  StrCpy $R3 1
  Call MoveInFolder
  ${If} $0 == 0
    SetErrorLevel 5
    Abort "The reader's files could not be written."
  ${EndIf}
!macroend

; Puts an old file back over whatever now has its name.
!macro PutBack OLD FINAL
  ${If} ${FileExists} "$INSTDIR\${OLD}"
    StrCpy $R1 "${OLD}"
    StrCpy $R2 "${FINAL}"
    StrCpy $R3 1
    Call MoveInFolder
  ${EndIf}
!macroend

; Lets an old file go once the update is done; one that is held (a reader
; still running from it) goes when Windows starts next, and the mark stays
; for the setup's next run. $5 becomes 1 when one stays.
!macro LetGoOld OLD
  Delete "$INSTDIR\${OLD}"
  ${If} ${FileExists} "$INSTDIR\${OLD}"
    System::Call 'kernel32::MoveFileExW(w "$INSTDIR\${OLD}", p 0, i 4) i .r0'
    StrCpy $5 1
  ${EndIf}
!macroend

; A name the package writes is made anew, never written through: whatever
; stands there (a link to a file elsewhere, a file another program left)
; goes first, a link as the link itself.
!macro FreshName NAME
  Delete "$INSTDIR\${NAME}"
  RMDir "$INSTDIR\${NAME}"
!macroend

; Whether the folder's drive has room for the new files (the section's
; size and a margin of a mebibyte); a run that would fill the drive stops
; with code 9 before anything is written.
Function CheckRoom
  StrCpy $R1 $INSTDIR 3
  System::Call 'kernel32::GetDiskFreeSpaceExW(w R1, *l .R2, p 0, p 0) i .r9'
  ${If} $9 != 0
    SectionGetSize 0 $R3
    System::Int64Op $R3 + 1024
    Pop $R3
    System::Int64Op $R3 * 1024
    Pop $R3
    System::Int64Op $R2 < $R3
    Pop $R4
    ${If} $R4 == 1
      SetErrorLevel 9
      Abort "There is not enough room on the drive for the reader's files."
    ${EndIf}
  ${EndIf}
FunctionEnd

; A run that stops puts back what it moved aside and takes away what it
; wrote: the files written beside the old ones, and the folder when the run
; made it and nothing else is in it.
Function .onInstFailed
  !insertmacro PutBack "~reader.old" "kestrune-reader.exe"
  !insertmacro PutBack "~notices.old" "ThirdPartyNotices.txt"
  !insertmacro PutBack "~icon.old" "kestrune-proof.ico"
  !insertmacro PutBack "~uninst.old" "uninstall.exe"
  Delete "$INSTDIR\~reader.new"
  Delete "$INSTDIR\~notices.new"
  Delete "$INSTDIR\~icon.new"
  Delete "$INSTDIR\~uninst.new"
  ${If} $MadeFolder == 1
    RMDir "$INSTDIR"
  ${EndIf}
FunctionEnd

Section "Install"
  ${If} $Chosen != ""
  ${AndIf} $INSTDIR != $Chosen
    SetErrorLevel 5
    Abort "Kestrune Reader cannot be installed into $Chosen."
  ${EndIf}

  StrCpy $OldRemover ""
  ${If} $Update == 1
    ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "UninstallString"
    ${If} $R0 != ""
      Call ChooseOldRemover
    ${EndIf}
  ${EndIf}

  ; The new files are written first, beside the old ones under names of
  ; their own: a drive that fills up, or any other failure, stops the run
  ; while the installed version is still whole.
  StrCpy $MadeFolder 0
  Call CheckRoom
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $MadeFolder 1
  ${EndIf}
  SetOutPath "$INSTDIR"
  !insertmacro FreshName "~reader.new"
  !insertmacro FreshName "~notices.new"
  !insertmacro FreshName "~icon.new"
  !insertmacro FreshName "~uninst.new"
  ClearErrors
  File "/oname=~reader.new" "${READER_EXE}"
  File "/oname=~notices.new" "${NOTICES}"
  File "/oname=~icon.new" "${PROOF_ICON}"
  WriteUninstaller "$INSTDIR\~uninst.new"
  ; A silent run answers a file that cannot be written by going on, so what
  ; counts is whether the files are there.
  ${If} ${Errors}
  ${OrIfNot} ${FileExists} "$INSTDIR\~reader.new"
  ${OrIfNot} ${FileExists} "$INSTDIR\~notices.new"
  ${OrIfNot} ${FileExists} "$INSTDIR\~icon.new"
  ${OrIfNot} ${FileExists} "$INSTDIR\~uninst.new"
    SetErrorLevel 5
    Abort "The reader's files could not be written."
  ${EndIf}

  ; The installed version's files go aside before anything is deleted.
  !insertmacro SetAside "kestrune-reader.exe" "~reader.old"
  !insertmacro SetAside "ThirdPartyNotices.txt" "~notices.old"
  !insertmacro SetAside "kestrune-proof.ico" "~icon.old"

  ; The uninstaller is copied aside, not moved: the old version's own
  ; uninstaller runs from its place below, and may delete itself there.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    !insertmacro FreshName "~uninst.old"
    ClearErrors
    CopyFiles /SILENT "$INSTDIR\uninstall.exe" "$INSTDIR\~uninst.old"
    ${If} ${Errors}
    ${OrIfNot} ${FileExists} "$INSTDIR\~uninst.old"
      SetErrorLevel 5
      Abort "The reader's files could not be moved aside."
    ${EndIf}
  ${EndIf}

  ; The installed version then leaves through its registered uninstaller:
  ; the setup's remover when the setup installed it, which hands the call on
  ; to uninstall.exe. It finds its own files already aside. A failure there
  ; stops the update and puts the old version back. An uninstaller that is
  ; missing (a scanner took it away) is not waited for: the update goes on
  ; without it, as the new files replace the old ones anyway.
  ${If} $OldRemover != ""
  ${AndIf} ${FileExists} "$OldProgram"
  ${AndIf} ${FileExists} "$INSTDIR\uninstall.exe"
    ClearErrors
    ExecWait '$OldRemover /S /UPDATE _?=$INSTDIR' $R1
    ${If} ${Errors}
      SetErrorLevel 3
      Abort "The installed version's uninstaller would not start."
    ${EndIf}
    ${If} $R1 != 0
      SetErrorLevel 4
      Abort "The installed version's uninstaller failed."
    ${EndIf}
  ${EndIf}

  !insertmacro PutInPlace "~reader.new" "kestrune-reader.exe"
  !insertmacro PutInPlace "~notices.new" "ThirdPartyNotices.txt"
  !insertmacro PutInPlace "~icon.new" "kestrune-proof.ico"
  !insertmacro PutInPlace "~uninst.new" "uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" '"$INSTDIR"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\kestrune-reader.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Kestrune"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  WriteRegStr HKLM "Software\Classes\.proof" "" "${PROG_ID}"
  WriteRegStr HKLM "Software\Classes\${PROG_ID}" "" "Kestrune reading copy"
  WriteRegStr HKLM "Software\Classes\${PROG_ID}\DefaultIcon" "" '"$INSTDIR\kestrune-proof.ico"'
  WriteRegStr HKLM "Software\Classes\${PROG_ID}\shell\open\command" "" '"$INSTDIR\kestrune-reader.exe" "%1"'

  ; Install and repair put the shortcuts back; an update leaves them as the
  ; user left them.
  ${If} $Update != 1
    CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\kestrune-reader.exe"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kestrune-reader.exe"
  ${EndIf}

  ; Every new file is in place and listed: from here on the update is done,
  ; and the mark says so to the next run while anything is left aside. The
  ; old files may go now, and the mark once none stays.
  !insertmacro FreshName "~update.done"
  ClearErrors
  FileOpen $R1 "$INSTDIR\~update.done" w
  ${IfNot} ${Errors}
    FileClose $R1
  ${EndIf}
  StrCpy $5 0
  !insertmacro LetGoOld "~reader.old"
  !insertmacro LetGoOld "~notices.old"
  !insertmacro LetGoOld "~icon.old"
  !insertmacro LetGoOld "~uninst.old"
  ${If} $5 == 0
    Delete "$INSTDIR\~update.done"
  ${EndIf}
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  !insertmacro ReadUpdateSwitch
FunctionEnd

; The reader's files are taken away together or not at all: a removal or an
; update that cannot finish must leave a reader that still opens. Each file
; is opened for reading, writing and deletion with no sharing, which fails
; while any other program has it open (a running reader, a notices file open
; in an editor); only when all three are held is each marked for deletion,
; and they go when the handles close. A file that is already missing counts
; as gone.
Var HeldReader
Var HeldNotices
Var HeldIcon

; Opens FILE exclusively into HANDLE ("" when it is missing); on failure the
; uninstaller stops with CODE, the files held so far are let go untouched.
!macro HoldForDeletion FILE HANDLE CODE MESSAGE
  StrCpy ${HANDLE} ""
  ${If} ${FileExists} "${FILE}"
    System::Call 'kernel32::CreateFileW(w "${FILE}", i 0xC0010000, i 0, p 0, i 3, i 0x80, p 0) p .r0'
    ${If} $0 == -1
    ${OrIf} $0 == 0xFFFFFFFFFFFFFFFF
    ${OrIf} $0 == 0
      Call un.LetGo
      SetErrorLevel ${CODE}
      Abort "${MESSAGE}"
    ${EndIf}
    StrCpy ${HANDLE} $0
  ${EndIf}
!macroend

; Marks a held file for deletion (1) or takes the mark back (0); $0 is
; non-zero on success.
!macro MarkForDeletion HANDLE FLAG
  StrCpy $0 1
  ${If} ${HANDLE} != ""
    System::Call 'kernel32::SetFileInformationByHandle(p ${HANDLE}, i 4, *i ${FLAG}, i 4) i .r0'
  ${EndIf}
!macroend

Function un.LetGo
  ${If} $HeldReader != ""
    System::Call 'kernel32::CloseHandle(p $HeldReader)'
  ${EndIf}
  ${If} $HeldNotices != ""
    System::Call 'kernel32::CloseHandle(p $HeldNotices)'
  ${EndIf}
  ${If} $HeldIcon != ""
    System::Call 'kernel32::CloseHandle(p $HeldIcon)'
  ${EndIf}
  StrCpy $HeldReader ""
  StrCpy $HeldNotices ""
  StrCpy $HeldIcon ""
FunctionEnd

; The setup's remover and its record beside the reader go with it when this
; uninstaller is the one Windows lists (a windowless install over the
; setup's, an update cut off before the setup listed its remover again), so
; that nothing of the reader stays behind whichever of the two is run.
; setup.exe and setup.json go only when the record is this reader's own, as
; the setup writes it (its id and product lines); another program's setup
; beside the reader stays. The names the setup writes under and moves aside
; to are its own and always go.
Function un.TakeSetupNames
  StrCpy $R1 0
  StrCpy $R2 0
  ClearErrors
  FileOpen $R0 "$INSTDIR\setup.json" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileRead $R0 $R3
      ${IfThen} ${Errors} ${|} ${Break} ${|}
      ${Do}
        StrCpy $R4 $R3 1 -1
        ${If} $R4 == "$\n"
        ${OrIf} $R4 == "$\r"
          StrCpy $R3 $R3 -1
        ${Else}
          ${Break}
        ${EndIf}
      ${Loop}
      ${IfThen} $R3 S== '  "id": "${SETUP_ID}",' ${|} StrCpy $R1 1 ${|}
      ${IfThen} $R3 S== '  "product": "${PRODUCT}",' ${|} StrCpy $R2 1 ${|}
    ${Loop}
    FileClose $R0
  ${EndIf}
  ${If} $R1 == 1
  ${AndIf} $R2 == 1
    Delete "$INSTDIR\setup.exe"
    Delete "$INSTDIR\setup.json"
  ${EndIf}
  Delete "$INSTDIR\~record.new"
  Delete "$INSTDIR\~setup.new"
  Delete "$INSTDIR\~setup.old"
FunctionEnd

; Deletes only what the package and the setup put there: never a reading
; copy, never a folder with anything left in it.
Section "Uninstall"
  StrCpy $HeldReader ""
  StrCpy $HeldNotices ""
  StrCpy $HeldIcon ""
  ; An open reader keeps its program file; then nothing is touched.
  !insertmacro HoldForDeletion "$INSTDIR\kestrune-reader.exe" $HeldReader 6 "Kestrune Reader is open. Close it, then try again."
  !insertmacro HoldForDeletion "$INSTDIR\ThirdPartyNotices.txt" $HeldNotices 7 "The reader's files could not be deleted."
  !insertmacro HoldForDeletion "$INSTDIR\kestrune-proof.ico" $HeldIcon 7 "The reader's files could not be deleted."

  StrCpy $1 1
  !insertmacro MarkForDeletion $HeldReader 1
  ${IfThen} $0 == 0 ${|} StrCpy $1 0 ${|}
  !insertmacro MarkForDeletion $HeldNotices 1
  ${IfThen} $0 == 0 ${|} StrCpy $1 0 ${|}
  !insertmacro MarkForDeletion $HeldIcon 1
  ${IfThen} $0 == 0 ${|} StrCpy $1 0 ${|}
  ${If} $1 == 0
    !insertmacro MarkForDeletion $HeldReader 0
    !insertmacro MarkForDeletion $HeldNotices 0
    !insertmacro MarkForDeletion $HeldIcon 0
    Call un.LetGo
    SetErrorLevel 7
    Abort "The reader's files could not be deleted."
  ${EndIf}
  Call un.LetGo

  ${If} ${FileExists} "$INSTDIR\kestrune-reader.exe"
  ${OrIf} ${FileExists} "$INSTDIR\ThirdPartyNotices.txt"
  ${OrIf} ${FileExists} "$INSTDIR\kestrune-proof.ico"
    SetErrorLevel 7
    Abort "The reader's files could not be deleted."
  ${EndIf}

  ${If} $Update != 1
    Delete "$DESKTOP\${PRODUCT}.lnk"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    ReadRegStr $R0 HKLM "Software\Classes\.proof" ""
    ${If} $R0 == "${PROG_ID}"
      DeleteRegKey HKLM "Software\Classes\.proof"
    ${EndIf}
    DeleteRegKey HKLM "Software\Classes\${PROG_ID}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}

  ; Run in place (_?=), the uninstaller cannot delete its own file; the
  ; setup's remover deletes it afterwards.
  Delete "$INSTDIR\uninstall.exe"
  ${If} $Update != 1
    ; What an update cut off left is the reader's own as well. During an
    ; update these are the updating package's, and stay.
    Delete "$INSTDIR\~reader.new"
    Delete "$INSTDIR\~notices.new"
    Delete "$INSTDIR\~icon.new"
    Delete "$INSTDIR\~uninst.new"
    Delete "$INSTDIR\~reader.old"
    Delete "$INSTDIR\~notices.old"
    Delete "$INSTDIR\~icon.old"
    Delete "$INSTDIR\~uninst.old"
    ; An old file another program holds stays until it lets go: the mark
    ; stays beside it, or a later run would put it back as the reader.
    ${IfNot} ${FileExists} "$INSTDIR\~reader.old"
    ${AndIfNot} ${FileExists} "$INSTDIR\~notices.old"
    ${AndIfNot} ${FileExists} "$INSTDIR\~icon.old"
    ${AndIfNot} ${FileExists} "$INSTDIR\~uninst.old"
      Delete "$INSTDIR\~update.done"
    ${EndIf}
    Call un.TakeSetupNames
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd
