#!/usr/bin/env bash
# check_symbols.sh LIBRARY: fails when the library (libvex.a or libvex.so*)
# defines an external symbol outside the public names: C names Vex*/vex_*, C++
# functions Vex* at global scope and anything in namespace vex. Set NM and
# CXXFILT to use other tools.
set -euo pipefail
lib=${1:?usage: check_symbols.sh LIBRARY}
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
if ((${#bad[@]})); then
  echo "check_symbols: $lib exports ${#bad[@]} symbol(s) outside the public API:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check_symbols: $(wc -l <<<"$names") public symbols, nothing else"
