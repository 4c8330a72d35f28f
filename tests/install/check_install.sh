#!/usr/bin/env bash
# The install check: libvex as an embedder gets it. For a static and a shared
# build of the library alone (no tools, tests, player or benchmarks, so none
# of their dependencies), this runs the README's own commands ("Building and
# installing libvex", taken from README.md as written: only the build folder
# and the prefix are ours, and the shared kind adds the option the README's
# comment names) to configure, build and install into a prefix,
# moves the prefix (the package must be relocatable), checks what was
# installed and the library's symbols, then builds outside programs on it:
#   - examples/ as a separate CMake project (find_package(vex CONFIG)),
#   - the consumer (tests/install/consumer) with find_package, and again with
#     plain `cc -std=c99 $(pkg-config --cflags --libs vex)`;
# and last builds the consumer in a host project that takes libvex in with
# add_subdirectory. Every consumer runs on a few movies made by `vex encode`;
# its frames must equal `vex framemd5`'s and its sound `vex audio`'s.
#
#   tests/install/check_install.sh [WORKDIR]     (default build-install)
# Needs a built vex tool (VEX_TOOL, default build/bin/vex), pkg-config, sox and
# ImageMagick's convert (scripts/setup installs them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-$root/build-install}
vex=${VEX_TOOL:-$root/build/bin/vex}
cc=${CC:-cc}
kinds=${VEX_INSTALL_KINDS:-static shared}

say() { echo "install-check: $*"; }
die() {
  echo "install-check: FAILED: $*" >&2
  exit 1
}
[ -x "$vex" ] || die "no vex tool at $vex (build it first, or set VEX_TOOL)"
for t in pkg-config sox convert md5sum; do
  command -v "$t" >/dev/null || die "$t is not installed"
done
mkdir -p "$work"
work=$(cd "$work" && pwd)

# ---- movies and what the vex tool says about them --------------------------
movies=$work/movies
rm -rf "$movies"
mkdir -p "$movies/src"
(
  cd "$movies/src"
  for i in $(seq 0 15); do
    n=$(printf %02d "$i")
    convert -size 64x48 gradient:navy-orange \
      -fill "rgb($((i * 15)),200,$((255 - i * 15)))" -draw "rectangle $((i * 3)),6 $((i * 3 + 12)),30" \
      -fill white -draw "circle 40,$((10 + i)) 44,$((14 + i))" "full_$n.png"
    convert "full_$n.png" -resize 64x24\! "half_$n.png"
  done
  sox -n -r 22050 -c 2 -b 16 stereo16.wav synth 1.5 sine 440 sine 660 vol 0.7
  sox -n -r 11025 -c 1 -b 8 -e unsigned-integer mono8.wav synth 1.2 square 300 vol 0.5
  sox -n -r 16000 -c 1 -b 16 mono16.wav synth 1.7 sine 200-900 vol 0.8
  sox -n -r 8000 -c 2 -b 8 -e unsigned-integer stereo8.wav synth 1.0 sine 250 sine 500 vol 0.6
)
s=$movies/src
# Sound of every codec, at 8 and 16 bits, mono and stereo; both row modes; a
# ring frame; both file versions.
"$vex" encode -o "$movies/tracks.vxl" --fps 12 "$s"/full_*.png \
  --audio-codec delta --audio "$s/stereo16.wav" --audio-codec raw --audio "$s/mono8.wav" \
  --audio-codec transform --audio "$s/mono16.wav" >/dev/null
"$vex" encode -o "$movies/interlaced_ring.vxl" --fps 15 --interlace --ring "$s"/half_*.png \
  --audio-codec transform --audio "$s/stereo16.wav" --audio-codec delta --audio "$s/stereo8.wav" >/dev/null
"$vex" encode -o "$movies/doubled_v2.vxl" --version 2 --ms-per-frame 90 --double "$s"/half_*.png \
  --audio-codec raw --audio "$s/mono16.wav" >/dev/null
"$vex" encode -o "$movies/silent.vxl" --fps 10 "$s"/full_0*.png >/dev/null

for m in "$movies"/*.vxl; do
  ref=${m%.vxl}.ref
  mkdir -p "$ref"
  "$vex" framemd5 "$m" >"$ref/frames.md5"
  "$vex" info "$m" --json | sed -n 's/.*"index": *\([0-9]\).*/\1/p' >"$ref/tracks"
  while read -r t; do
    "$vex" audio "$m" --track "$t" -o "$ref/track_$t.wav" >/dev/null
    # 8-bit samples widen as (x - 128) << 8, as the decoder API gives them.
    sox -D "$ref/track_$t.wav" -t raw -e signed-integer -b 16 -L "$ref/track_$t.s16"
  done <"$ref/tracks"
done

# consumer BINARY LABEL: runs it on every movie against the references.
check_consumer() {
  local bin=$1 label=$2 m ref out f n got
  for m in "$movies"/*.vxl; do
    ref=${m%.vxl}.ref
    out=$work/out
    rm -rf "$out"
    mkdir -p "$out"
    "$bin" "$m" "$out" || die "$label: the consumer failed on $(basename "$m")"
    for f in "$out"/frame_*.rgb; do
      n=${f##*/frame_}
      n=$((10#${n%.rgb}))
      echo "$n $(md5sum <"$f" | cut -d' ' -f1)"
    done >"$out/frames.md5"
    diff -q "$ref/frames.md5" "$out/frames.md5" >/dev/null ||
      die "$label: frames of $(basename "$m") differ from vex framemd5 (see $out)"
    got=$(cd "$out" && find . -name 'track_*.s16' | sed 's/.*track_\([0-9]\).s16/\1/' | sort | tr '\n' ' ')
    [ "$got" = "$(tr '\n' ' ' <"$ref/tracks")" ] ||
      die "$label: $(basename "$m") tracks '$got', vex info lists '$(tr '\n' ' ' <"$ref/tracks")'"
    while read -r t; do
      cmp -s "$ref/track_$t.s16" "$out/track_$t.s16" ||
        die "$label: track $t of $(basename "$m") differs from vex audio ($(cmp "$ref/track_$t.s16" "$out/track_$t.s16" 2>&1 | head -n 1))"
    done <"$ref/tracks"
  done
  rm -rf "$work/out"
  say "$label: frames and sound of $(ls "$movies"/*.vxl | wc -l) movies equal the vex tool's"
}

export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-$(command -v ccache || true)}

# The README's commands for building and installing the library alone.
readme=$(awk '/^## Building and installing libvex/ { s = 1; next }
              /^## / { s = 0 }
              s && /^```/ { n++; next }
              s && n == 1 { print }' "$root/README.md")
grep -q '^cmake --install build-lib$' <<<"$readme" && grep -q -- '-DCMAKE_INSTALL_PREFIX=/usr/local' <<<"$readme" ||
  die "README.md: no install commands for build-lib and /usr/local under 'Building and installing libvex'"

for kind in $kinds; do
  b=$work/$kind
  # A fresh build folder, as for someone who follows the README the first
  # time: no cached option from an earlier run may stand in for one not given.
  rm -rf "$b/build" "$b/stage" "$b/prefix"
  commands=${readme//build-lib/$b/build}
  commands=${commands//\/usr\/local/$b/stage}
  if [ "$kind" = shared ]; then
    commands=$(sed -E 's/# add (-DBUILD_SHARED_LIBS=ON) for libvex\.so$/\1/' <<<"$commands")
    grep -q -- '-DBUILD_SHARED_LIBS=ON$' <<<"$commands" || die "README.md: no -DBUILD_SHARED_LIBS=ON for libvex.so"
  fi
  printf '%s\n' "$commands" >"$b.commands"
  (cd "$root" && bash -euo pipefail "$b.commands") >"$b.build.log" 2>&1 ||
    die "$kind: the README's commands failed (see $b.commands and $b.build.log)"
  # The library alone looks for none of the programs' dependencies.
  ! grep -Eq '^(SDL2|PNG|SNDFILE|IMAGEQUANT|FFTW3F|GTest|benchmark)_' "$b/build/CMakeCache.txt" ||
    die "$kind: the library alone looked for a dependency of the programs"
  mv "$b/stage" "$b/prefix"
  p=$b/prefix

  # What is installed: the public headers only, the library, the package.
  for h in vex.h blit.h version.h export.h; do
    [ -f "$p/include/vex/$h" ] || die "$kind: include/vex/$h is not installed"
  done
  extra=$(cd "$p/include" && find . -type f ! -path './vex/*' -o -type f -path './vex/*/*' | head -n 3)
  [ -z "$extra" ] || die "$kind: headers outside include/vex: $extra"
  libdir=$(dirname "$(find "$p" -name vex.pc -path '*/pkgconfig/*')")
  libdir=${libdir%/pkgconfig}
  [ -f "$libdir/cmake/vex/vex-config.cmake" ] && [ -f "$libdir/cmake/vex/vex-config-version.cmake" ] ||
    die "$kind: the CMake package is not installed"
  if [ "$kind" = shared ]; then lib=$(ls "$libdir"/libvex.so.*.*.* | head -n 1); else lib=$libdir/libvex.a; fi
  [ -f "$lib" ] || die "$kind: no library in $libdir"
  bash "$here/check_symbols.sh" "$lib" "$p/include" >/dev/null ||
    die "$kind: $(bash "$here/check_symbols.sh" "$lib" "$p/include" 2>&1)"
  say "$kind: installed, relocated, only public symbols in $(basename "$lib")"

  # The examples: whichever of them exist and have their dependencies.
  if [ -f "$root/examples/CMakeLists.txt" ]; then
    cmake -S "$root/examples" -B "$b/examples" -G Ninja -DCMAKE_PREFIX_PATH="$p" >"$b.examples.log" &&
      cmake --build "$b/examples" >>"$b.examples.log" || die "$kind: examples (see $b.examples.log)"
    say "$kind: examples built: $(cd "$b/examples" && ls vexdump vexplay-mini 2>/dev/null | tr '\n' ' ')"
    if [ -x "$b/examples/vexdump" ]; then
      # vexdump MOVIE OUTDIR: a PNG per frame and a WAV per track.
      m=$movies/tracks.vxl
      rm -rf "$work/dump"
      mkdir -p "$work/dump"
      "$b/examples/vexdump" "$m" "$work/dump" >/dev/null || die "$kind: vexdump failed on $(basename "$m")"
      pngs=$(find "$work/dump" -name '*.png' | wc -l)
      wavs=$(find "$work/dump" -name '*.wav' | wc -l)
      [ "$pngs" -eq "$(wc -l <"${m%.vxl}.ref/frames.md5")" ] && [ "$wavs" -eq "$(wc -l <"${m%.vxl}.ref/tracks")" ] ||
        die "$kind: vexdump wrote $pngs pictures and $wavs tracks for $(basename "$m")"
      rm -rf "$work/dump"
    fi
  fi

  cmake -S "$here/consumer" -B "$b/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$p" >"$b.consumer.log" &&
    cmake --build "$b/consumer" >>"$b.consumer.log" || die "$kind: consumer with find_package (see $b.consumer.log)"
  check_consumer "$b/consumer/consumer" "$kind, find_package"

  static=()
  [ "$kind" = static ] && static=(--static)
  flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs "${static[@]}" vex)
  rpath=()
  [ "$kind" = shared ] && rpath=("-Wl,-rpath,$libdir")
  # shellcheck disable=SC2086
  "$cc" -std=c99 -Wall -Wextra -pedantic -Werror "$here/consumer/consumer.c" -o "$b/consumer-pc" \
    $flags "${rpath[@]}" || die "$kind: consumer with pkg-config ($flags)"
  check_consumer "$b/consumer-pc" "$kind, pkg-config"
done
# ---- as a subproject ---------------------------------------------------------
# A host project that builds libvex inside its own tree: only the library is
# built, nothing of ours lands in the host's output folders, and the host's
# program works.
h=$work/subproject
rm -rf "$h"
mkdir -p "$h/src"
cp "$here/consumer/consumer.c" "$h/src/"
cat >"$h/src/CMakeLists.txt" <<HOST
cmake_minimum_required(VERSION 3.25)
project(host LANGUAGES C)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY \${CMAKE_BINARY_DIR}/host-bin)
add_subdirectory("$root" vexilo)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE vex::vex)
HOST
cmake -S "$h/src" -B "$h/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$h.log" &&
  cmake --build "$h/build" >>"$h.log" || die "subproject: build (see $h.log)"
[ -f "$h/build/vexilo/libvex.a" ] || die "subproject: libvex.a is not in the subproject's binary folder"
[ ! -e "$h/build/bin" ] && [ ! -e "$h/build/lib" ] || die "subproject: it set the host's output folders"
if ninja -C "$h/build" -t targets all | grep -Eq '^(vex_cli|vexply|test_[a-z_]+|bench_[a-z_]+):'; then
  die "subproject: tools, player, tests or benchmarks were configured"
fi
check_consumer "$h/build/host-bin/consumer" "subproject"
say "passed"
