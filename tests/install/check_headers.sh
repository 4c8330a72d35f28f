#!/usr/bin/env bash
# check_headers.sh CC CXX INCLUDE_DIR... : every public header (vex/*.h in the
# include folders) compiles alone, as the first and only include of a file,
# with -Wall -Wextra -Werror -pedantic: in C++17, and the headers for C
# (c_headers) also in C99. The example program at the top of decoder.h is
# compiled as C99 with the same flags, and a call whose status is
# thrown away must be refused where the compiler can warn of it.
set -euo pipefail
cc=${1:?usage: check_headers.sh CC CXX INCLUDE_DIR...}
cxx=${2:?usage: check_headers.sh CC CXX INCLUDE_DIR...}
shift 2
(($#)) || { echo "check_headers: no include folder given" >&2; exit 2; }
c_headers=(decoder.h export.h version.h)
flags=(-Wall -Wextra -Werror -pedantic)
includes=()
headers=()
for dir in "$@"; do
  includes+=(-I "$dir")
  for h in "$dir"/vex/*.h; do
    [ -e "$h" ] && headers+=("${h##*/}")
  done
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=()
# A header of macros alone would leave C an empty file, which it forbids.
after='typedef int vex_header_alone;'

compiles() { # LANGUAGE SOURCE [EXTRA...]: compiles SOURCE with the flags, keeping the messages in $work/log
  local lang=$1 src=$2
  shift 2
  if [ "$lang" = c ]; then
    "$cc" -std=c99 "${flags[@]}" "${includes[@]}" "$@" -c "$src" -o "$work/out.o" >"$work/log" 2>&1
  else
    "$cxx" -std=c++17 "${flags[@]}" "${includes[@]}" "$@" -c "$src" -o "$work/out.o" >"$work/log" 2>&1
  fi
}

for h in "${headers[@]}"; do
  printf '#include <vex/%s>\n%s\n' "$h" "$after" >"$work/alone.cpp"
  compiles cxx "$work/alone.cpp" || bad+=("$h in C++: $(head -n 3 "$work/log")")
done
for h in "${c_headers[@]}"; do
  if ! printf '%s\n' "${headers[@]}" | grep -qx "$h"; then
    bad+=("$h: not found among the public headers")
    continue
  fi
  printf '#include <vex/%s>\n%s\n' "$h" "$after" >"$work/alone.c"
  compiles c "$work/alone.c" || bad+=("$h in C99: $(head -n 3 "$work/log")")
done

# The example: the comment lines between "A whole program" and the comment's end.
decoder=
for dir in "$@"; do [ -e "$dir/vex/decoder.h" ] && decoder=$dir/vex/decoder.h; done
awk '/A whole program/ { s = 1; next } s && /\*\// { exit } s { sub(/^ \* ?/, ""); print }' "$decoder" \
  >"$work/example.c"
if ! grep -q 'int main' "$work/example.c"; then
  bad+=("decoder.h: no example program found")
elif ! compiles c "$work/example.c"; then
  bad+=("decoder.h's example in C99: $(head -n 5 "$work/log")")
fi

# A thrown-away status: a warning, so an error here, where the attribute exists.
cat >"$work/unchecked.c" <<'EOF'
#include <vex/decoder.h>
void seek_blindly(vex_decoder* dec) { vex_decoder_seek(dec, 0); }
EOF
printf '#if defined(__GNUC__) || defined(__clang__)\nint warns;\n#endif\n' >"$work/has.c"
if "$cc" -E "$work/has.c" | grep -q 'int warns'; then
  compiles c "$work/unchecked.c" && bad+=("a thrown-away status of vex_decoder_seek compiles without a warning")
fi

if ((${#bad[@]})); then
  echo "check_headers: ${#bad[@]} problem(s):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check_headers: ${#headers[@]} headers alone in C++17, ${#c_headers[@]} in C99, the example builds"
