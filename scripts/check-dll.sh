#!/usr/bin/env bash
# A plugin DLL a host can load: exports plugMain and SetLogCallback, and imports
# nothing but system DLLs every Windows machine has.
set -euo pipefail
dll=${1:?usage: check-dll.sh PLUGIN.dll}
dump=$(x86_64-w64-mingw32-objdump -p "$dll")

for export in plugMain SetLogCallback; do
  grep -Eq "\] ${export}\$" <<<"$dump" || { echo "FAIL: $dll does not export $export" >&2; exit 1; }
done

imports=$(grep 'DLL Name:' <<<"$dump" | awk '{print toupper($3)}' | sort -u)
for dll_name in $imports; do
  case "$dll_name" in
    KERNEL32.DLL|OPENGL32.DLL|MSVCRT.DLL) ;;
    *) echo "FAIL: $dll imports $dll_name, which hosts may not have" >&2; exit 1 ;;
  esac
done
echo "ok: $dll exports plugMain and SetLogCallback; imports $(echo $imports | tr '\n' ' ')"
