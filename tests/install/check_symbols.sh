#!/usr/bin/env bash
# check_symbols.sh LIBRARY [INCLUDE_DIR]: fails when the library (libvex.a or
# libvex.so*) defines an external symbol outside the public names: C names
# Vex*/vex_*, C++ functions Vex* at global scope and anything in namespace vex.
# With INCLUDE_DIR (the folder holding vex/), also when a function of the public
# headers is declared without VEX_API (it would be hidden from programs) or is
# not exported by the library. Set NM and CXXFILT to use other tools.
set -euo pipefail
lib=${1:?usage: check_symbols.sh LIBRARY [INCLUDE_DIR]}
include=${2:-}
nm=${NM:-nm}
cxxfilt=${CXXFILT:-c++filt}
case "$lib" in
  *.so | *.so.*) scope=(-D) ;;
  *) scope=(-g) ;;
esac
names=$("$nm" "${scope[@]}" --defined-only "$lib" | awk 'NF == 3 { print $3 }')
if [ -z "$names" ]; then
  echo "check_symbols: $lib defines no external symbol at all" >&2
  exit 1
fi
bad=()
while IFS=$'\t' read -r raw shown; do
  case "$raw" in
    _Z*) [[ "$shown" =~ ^(Vex[A-Za-z0-9_]*\(|vex::) ]] && continue ;;
    Vex* | vex_*) continue ;;
  esac
  bad+=("$raw ($shown)")
done < <(paste <(printf '%s\n' "$names") <(printf '%s\n' "$names" | "$cxxfilt"))
if ! grep -qx vex_version <<<"$names"; then
  echo "check_symbols: $lib does not export vex_version" >&2
  exit 1
fi
if [ -n "$include" ]; then
  # What the library exports, by plain function name.
  exported=$(printf '%s\n' "$names" | "$cxxfilt" | sed -E 's/\(.*//; s/.*:://' | sort -u)
  # Declarations start at the left margin; inline, constexpr and static
  # functions need no export.
  while IFS= read -r line; do
    header=${line%%:*}
    decl=${line#*:}
    name=$(grep -oE '[A-Za-z_][A-Za-z0-9_]*\(' <<<"$decl" | head -n 1)
    name=${name%(}
    if [[ "$decl" != VEX_API* ]]; then
      bad+=("${header##*/}: $name is declared without VEX_API")
    elif ! grep -qx "$name" <<<"$exported"; then
      bad+=("${header##*/}: $name is declared but not exported")
    fi
  done < <(grep -HE '^[A-Za-z_][^;(=]*[ *&][A-Za-z_][A-Za-z0-9_]*\(' "$include"/vex/*.h |
    grep -vE '^[^:]*:(inline|constexpr|static|typedef|template|struct|class|enum|union|using|namespace|return|extern)\b')
fi
if ((${#bad[@]})); then
  echo "check_symbols: $lib: ${#bad[@]} symbol(s) outside the public API or public API not exported:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check_symbols: $(wc -l <<<"$names") public symbols, nothing else"
