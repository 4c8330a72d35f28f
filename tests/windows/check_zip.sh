#!/usr/bin/env bash
# The Windows zip as a user gets it, unpacked into a fresh folder: what it
# holds (and that nothing of the Linux desktop is in it), that its programs
# import only system DLLs, that its vex.exe and vexdump.exe (under Wine) agree
# with the Linux tool, that README.txt names what is there, and that an outside
# C program cross-builds on it with the mingw compiler, through the CMake
# package and through vex.pc (static), and decodes the Linux tool's frames and
# sound.
#   tests/windows/check_zip.sh BUILD_LINUX ZIP
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
linux=$(cd "$1" && pwd)/bin/vex
zipfile=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
export WINEDEBUG=-all
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
passed=0
ok() { passed=$((passed + 1)); }

z=$work/unpacked
mkdir "$z"
(cd "$z" && cmake -E tar xf "$zipfile")

# What the zip holds.
for f in bin/vex.exe bin/libvex.dll bin/vexdump.exe lib/libvex.dll.a lib/libvex.a lib/pkgconfig/vex.pc \
  lib/cmake/vex/vex-config.cmake lib/cmake/vex/vex-config-version.cmake lib/cmake/vex/vex-targets.cmake \
  include/vex/vex.h include/vex/decoder.h include/vex/version.h include/vex/export.h include/vex/blit.h \
  examples/CMakeLists.txt examples/README.md examples/vexdump.c examples/vexplay-mini.c README.txt; do
  [[ -s $z/$f ]] && ok || fail "the zip lacks $f"
done
# The import library is the DLL's (a program's of the same name once took its place).
[[ $(x86_64-w64-mingw32-dlltool -I "$z/lib/libvex.dll.a" 2>&1) == libvex.dll ]] && ok ||
  fail "lib/libvex.dll.a imports from $(x86_64-w64-mingw32-dlltool -I "$z/lib/libvex.dll.a" 2>&1)"
# Of share/ only the licence: no menu entry, movie type, icons, thumbnailer,
# manual pages or shell completion, which only a Linux desktop reads.
others=$(cd "$z" && find share -type f ! -path share/doc/vex/LICENSE 2>/dev/null)
[[ -z $others ]] && ok || fail "the zip holds Linux desktop files: $(echo $others)"
linuxy=$(cd "$z" && find . -type f \( -name '*.desktop' -o -name '*.1' -o -name '*.thumbnailer' -o -name '*.svg' \
  -o -name '*.metainfo.xml' \) -o -type d \( -name man -o -name bash-completion -o -name mime \))
[[ -z $linuxy ]] && ok || fail "the zip holds Linux desktop files: $(echo $linuxy)"

# Only the system's DLLs (and libvex.dll) are imported.
allowed='^(kernel32|user32|gdi32|winmm|ole32|oleaut32|windowscodecs|shell32|comdlg32|advapi32|dsound|msvcrt|ucrtbase|api-ms-win-.*|libvex)\.dll$'
for f in "$z"/bin/*.exe "$z"/bin/*.dll; do
  bad=$(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p' | while read -r dll; do
    [[ ${dll,,} =~ $allowed ]] || echo "$dll"
  done)
  [[ -z $bad ]] && ok || fail "$(basename "$f") imports $(echo $bad)"
done

# README.txt names every program in bin/, says what vexdump writes and that
# vexplay-mini needs SDL2, and says which commands this build lacks.
readme=$(cat "$z/README.txt")
for f in "$z"/bin/*.exe "$z"/bin/*.dll; do
  grep -qF "$(basename "$f")" <<<"$readme" && ok || fail "README.txt does not name $(basename "$f")"
done
for words in "PPM" "vexplay-mini" "SDL2" "vex encode" "vex export"; do
  grep -qF "$words" <<<"$readme" && ok || fail "README.txt does not mention $words"
done
grep -qi "no PNG writer\|frames.*lack\|lacks.*frames" <<<"$readme" && fail "README.txt still says vex frames is lacking" || ok

# Movies the Linux tool makes: sound in every codec, a ring frame, a row mode.
cd "$work"
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=12:duration=1.5 \
  -f lavfi -i sine=frequency=440:sample_rate=22050:duration=1.5 \
  -f lavfi -i sine=frequency=660:sample_rate=11025:duration=1.5 \
  -map 0 -map 1 -map 2 -c:v ffv1 -c:a pcm_s16le -ac 1 src.mkv
"$linux" encode -o raw.vxl --audio-codec raw --audio-codec delta src.mkv >/dev/null
"$linux" encode -o ring.vxl --ring --audio-codec transform src.mkv >/dev/null
"$linux" encode -o double.vxl --double --audio-streams none src.mkv >/dev/null
movies="raw ring double"
for m in $movies; do
  mkdir $m.ref
  "$linux" framemd5 $m.vxl >$m.ref/frames.md5
  "$linux" info --json $m.vxl >$m.ref/info.json
  "$linux" frames $m.vxl -o $m.ref/frames
  "$linux" info --json $m.vxl | sed -n 's/.*"index": *\([0-9]\).*/\1/p' >$m.ref/tracks
  while read -r t; do
    "$linux" audio $m.vxl --track "$t" -o $m.ref/track_$t.wav >/dev/null
    sox -D $m.ref/track_$t.wav -t raw -e signed-integer -b 16 -L $m.ref/track_$t.s16
  done <$m.ref/tracks
done

# vex.exe from the zip: info and framemd5 as the Linux tool's.
for m in $movies; do
  wine "$z/bin/vex.exe" info --json $m.vxl >$m.info.json
  cmp -s $m.ref/info.json $m.info.json && ok || fail "vex.exe info --json $m differs"
  wine "$z/bin/vex.exe" framemd5 $m.vxl >$m.md5
  cmp -s $m.ref/frames.md5 $m.md5 && ok || fail "vex.exe framemd5 $m differs"
done

# vexdump.exe: a PPM per frame with the Linux tool's pixels, a WAV per track.
mkdir dump
wine "$z/bin/vexdump.exe" raw.vxl dump && ok || fail "vexdump.exe failed"
n=0
for f in raw.ref/frames/frame_*.png; do
  p=dump/$(basename "${f%.png}").ppm
  if [[ $(python3 "$here/pixels.py" "$f") == "$(python3 "$here/pixels.py" "$p" 2>&1)" ]]; then
    n=$((n + 1))
  else
    fail "vexdump.exe: $(basename "$p") differs from vex frames"
  fi
done
[[ $n -gt 0 && $n == $(ls dump/*.ppm | wc -l) ]] && ok || fail "vexdump.exe wrote $(ls dump/*.ppm | wc -l) pictures, $n right"
[[ $(ls dump/*.wav | wc -l) == $(wc -l <raw.ref/tracks) ]] && ok || fail "vexdump.exe wrote $(ls dump/*.wav | wc -l) tracks"

# The outside program, cross-built on the unpacked zip and run with its DLL
# found on the path, decodes as the Linux tool does.
check_consumer() {  # check_consumer EXE LABEL
  local m t f k out
  for m in $movies; do
    out=$work/out.$m
    rm -rf "$out"
    mkdir "$out"
    if ! WINEPATH="$z/bin" wine "$1" $m.vxl "$out"; then
      fail "$2: the consumer failed on $m"
      continue
    fi
    for f in "$out"/frame_*.rgb; do
      k=${f##*/frame_}
      echo "$((10#${k%.rgb})) $(md5sum <"$f" | cut -d' ' -f1)"
    done >"$out/frames.md5"
    cmp -s $m.ref/frames.md5 "$out/frames.md5" && ok || fail "$2: frames of $m differ from vex framemd5"
    [[ $(cd "$out" && ls track_*.s16 2>/dev/null | sed 's/track_\([0-9]\).s16/\1/') == "$(cat $m.ref/tracks)" ]] && ok ||
      fail "$2: the tracks of $m are not those vex info lists"
    while read -r t; do
      cmp -s $m.ref/track_$t.s16 "$out/track_$t.s16" && ok || fail "$2: track $t of $m differs from vex audio"
    done <$m.ref/tracks
  done
}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
if cmake -S "$root/tests/install/consumer" -B consumer -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -Dvex_DIR="$z/lib/cmake/vex" >consumer.log 2>&1 &&
   cmake --build consumer >>consumer.log 2>&1; then
  ok
  check_consumer consumer/consumer.exe "consumer (find_package, libvex.dll)"
else
  fail "the consumer does not cross-build with find_package: $(tail -n 5 consumer.log)"
fi
# The static library through vex.pc, as `pkg-config --static` gives it.
flags=$(PKG_CONFIG_LIBDIR="$z/lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR= pkg-config --cflags --libs --static vex)
# shellcheck disable=SC2086
if x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -pedantic -Werror -DVEX_STATIC \
    "$root/tests/install/consumer/consumer.c" -o consumer-static.exe -static $flags 2>consumer-static.log; then
  ok
  x86_64-w64-mingw32-objdump -p consumer-static.exe | grep -qi "DLL Name: libvex.dll" &&
    fail "the static consumer imports libvex.dll" || ok
  check_consumer consumer-static.exe "consumer (pkg-config --static, libvex.a)"
else
  fail "the consumer does not cross-build with vex.pc: $(tail -n 5 consumer-static.log)"
fi

echo "windows zip check: $passed passed, $failed failed"
[[ $failed == 0 ]]
