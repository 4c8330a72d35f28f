#!/usr/bin/env bash
# The Windows build against the Linux one: `vex.exe` (under Wine) must give
# the same framemd5, info --json and audio bytes as the Linux `vex` on movies
# the Linux tool makes (every sound codec, a ring frame, a row mode), and PNG
# pictures (frames, thumbnail) with the same pixels (the bytes may differ: the
# system's imaging service compresses them its own way); the commands this
# build lacks must say so, and every .exe and .dll of the build must import
# only system DLLs.
#   tests/windows/check_tool.sh BUILD_LINUX BUILD_WIN
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux=$(cd "$1" && pwd)/bin/vex
win=$(cd "$2" && pwd)
export WINEDEBUG=-all
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
passed=0

# The sources: a moving test picture with two tones (ffmpeg's own generators).
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=12:duration=1.5 \
  -f lavfi -i sine=frequency=440:sample_rate=22050:duration=1.5 \
  -f lavfi -i sine=frequency=660:sample_rate=11025:duration=1.5 \
  -map 0 -map 1 -map 2 -c:v ffv1 -c:a pcm_s16le -ac 1 "$work/src.mkv"
"$linux" encode -o "$work/raw.vxl" --audio-codec raw --audio-codec delta "$work/src.mkv" >/dev/null
"$linux" encode -o "$work/transform.vxl" --ring --audio-codec transform --audio-codec raw "$work/src.mkv" >/dev/null
"$linux" encode -o "$work/double.vxl" --double --audio-streams none "$work/src.mkv" >/dev/null

same() {  # same NAME LINUX_FILE WINDOWS_FILE
  if cmp -s "$2" "$3"; then passed=$((passed + 1)); else fail "$1 differs"; fi
}
# Pictures are compared by their pixels (tests/windows/pixels.py).
same_pixels() {  # same_pixels NAME LINUX_PICTURE WINDOWS_PICTURE
  local l w
  l=$(python3 "$here/pixels.py" "$2" 2>&1) || { fail "$1: the Linux picture does not decode: ${l##*$'\n'}"; return; }
  w=$(python3 "$here/pixels.py" "$3" 2>&1) || { fail "$1: the Windows picture does not decode: ${w##*$'\n'}"; return; }
  if [[ $l == "$w" ]]; then passed=$((passed + 1)); else fail "$1: the pixels differ"; fi
}
cd "$work"
for m in raw transform double; do
  "$linux" framemd5 --loops 2 $m.vxl >$m.l.md5
  wine "$win/bin/vex.exe" framemd5 --loops 2 $m.vxl >$m.w.md5
  same "framemd5 $m" $m.l.md5 $m.w.md5
  "$linux" info --json $m.vxl >$m.l.json
  wine "$win/bin/vex.exe" info --json $m.vxl >$m.w.json
  same "info --json $m" $m.l.json $m.w.json
done
# Every frame of every movie, and thumbnails, as PNG: the same pictures.
for m in raw transform double; do
  "$linux" frames $m.vxl -o $m.l.frames
  wine "$win/bin/vex.exe" frames $m.vxl -o $m.w.frames
  names_l=$(cd $m.l.frames && ls) names_w=$(cd $m.w.frames && ls)
  if [[ -n $names_l && $names_l == "$names_w" ]]; then passed=$((passed + 1)); else fail "frames $m: other names"; fi
  for f in $m.l.frames/*.png; do
    same_pixels "frames $m $(basename "$f")" "$f" "$m.w.frames/$(basename "$f")"
  done
done
# Names are UTF-8 on the command line and wide for the system: a folder
# named in Greek is made and filled under that name.
wine "$win/bin/vex.exe" frames raw.vxl -o "εικόνες"
same_pixels "frames into a folder of a non-Latin name" raw.l.frames/frame_000007.png "εικόνες/frame_000007.png"
"$linux" thumbnail raw.vxl thumb.l.png
wine "$win/bin/vex.exe" thumbnail raw.vxl thumb.w.png
same_pixels "thumbnail" thumb.l.png thumb.w.png
wine "$win/bin/vex.exe" thumbnail raw.vxl "μικρή.png"
same_pixels "thumbnail of a non-Latin name" thumb.l.png "μικρή.png"
"$linux" thumbnail --size 20 --frame 5 double.vxl - >thumb20.l.png
wine "$win/bin/vex.exe" thumbnail --size 20 --frame 5 double.vxl - >thumb20.w.png
same_pixels "thumbnail --size 20 --frame 5 to standard output" thumb20.l.png thumb20.w.png
# A folder of an earlier export is kept without --force and renewed with it.
if wine "$win/bin/vex.exe" frames double.vxl -o raw.w.frames 2>/dev/null; then
  fail "frames wrote over earlier pictures without --force"
else
  same_pixels "frames kept the earlier pictures" raw.l.frames/frame_000000.png raw.w.frames/frame_000000.png
fi
cp raw.l.frames/frame_000000.png raw.w.frames/frame_999999.png
echo mine >raw.w.frames/notes.txt
wine "$win/bin/vex.exe" frames --force double.vxl -o raw.w.frames
same_pixels "frames --force renewed the pictures" double.l.frames/frame_000000.png raw.w.frames/frame_000000.png
[[ ! -e raw.w.frames/frame_999999.png && $(cat raw.w.frames/notes.txt) == mine ]] && passed=$((passed + 1)) ||
  fail "frames --force left an earlier picture or removed another file"

for m in raw transform; do
  for t in 0 1; do
    "$linux" audio $m.vxl --track $t -o $m.$t.l.wav
    wine "$win/bin/vex.exe" audio $m.vxl --track $t -o $m.$t.w.wav
    same "audio $m track $t" $m.$t.l.wav $m.$t.w.wav
  done
done
# An existing output is kept without --force, replaced with it.
if wine "$win/bin/vex.exe" audio raw.vxl --track 0 -o raw.0.w.wav 2>/dev/null; then
  fail "audio replaced an existing file without --force"
else
  same "audio kept the existing file" raw.0.l.wav raw.0.w.wav
fi
wine "$win/bin/vex.exe" audio raw.vxl --track 1 --force -o raw.0.w.wav
same "audio --force replaced the file" raw.1.l.wav raw.0.w.wav
# A bad movie: status 1 and one line.
head -c 300 /dev/urandom >bad.vxl
set +e
wine "$win/bin/vex.exe" info bad.vxl >/dev/null 2>err.txt
status=$?
set -e
[[ $status == 1 && $(wc -l <err.txt) == 1 ]] && passed=$((passed + 1)) || fail "a bad movie gave status $status: $(cat err.txt)"
for c in encode export; do
  set +e
  wine "$win/bin/vex.exe" $c -o x.vxl src.mkv >/dev/null 2>err.txt
  status=$?
  set -e
  [[ $status == 1 && $(wc -l <err.txt) == 1 ]] && grep -q "lacks" err.txt && passed=$((passed + 1)) ||
    fail "$c gave status $status: $(cat err.txt)"
done

# Only the system's DLLs (and our own libvex.dll) may be imported.
allowed='^(kernel32|user32|gdi32|winmm|ole32|oleaut32|windowscodecs|shell32|comdlg32|advapi32|dsound|msvcrt|ucrtbase|api-ms-win-.*|libvex)\.dll$'
while IFS= read -r -d '' f; do
  while read -r dll; do
    if [[ ! ${dll,,} =~ $allowed ]]; then fail "$(basename "$f") imports $dll"; fi
  done < <(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
  passed=$((passed + 1))
done < <(find "$win/bin" -maxdepth 1 \( -name '*.exe' -o -name '*.dll' \) -print0)
# libvex.dll exports the public API alone.
if [[ -f $win/bin/libvex.dll ]]; then
  others=$(x86_64-w64-mingw32-objdump -p "$win/bin/libvex.dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\s*\[ *[0-9]+\]/{print $NF}' |
    grep -Ev '^(Vex|vex_|_Z[0-9]+Vex|_ZN3vex|_ZNK3vex)' || true)
  [[ -z $others ]] && passed=$((passed + 1)) || fail "libvex.dll exports more than the API: $others"
fi

echo "windows tool check: $passed passed, $failed failed"
[[ $failed == 0 ]]
