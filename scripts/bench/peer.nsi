; The benchmark's peer package: the same data set unpacked into a temporary
; folder, the same no-op program run and waited for, everything deleted.
; makensis -DDATA=<folder> -DOUT=<package> peer.nsi
Unicode true
Target amd64-unicode
SetCompressor zlib
SilentInstall silent
RequestExecutionLevel user
Name "bench"
OutFile "${OUT}"

Section
  InitPluginsDir
  SetOutPath "$PLUGINSDIR\work"
  File /r "${DATA}/*.*"
  ExecWait '"$PLUGINSDIR\work\noop.exe"'
  SetOutPath "$PLUGINSDIR"
  RMDir /r "$PLUGINSDIR\work"
SectionEnd
