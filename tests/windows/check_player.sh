#!/usr/bin/env bash
# The Windows player (the cross build's vexply.exe) under Wine, on an X server
# of its own (Xvfb), driven from outside by tests/windows/win_helper.exe:
#   - the window shows frame 0 of a still movie exactly as `vex frames` draws
#     it, at 1x and stretched 2x, and at 2x on a 16-bit screen through the
#     direct copies (the summary must say so);
#   - Escape ends the run with status 0, Ctrl+C in its console after closing
#     the movie; a missing movie shows the error box and ends with status 1;
#   - a calling window (/#) is greeted, and gets the end report unless it
#     declined;
#   - a movie with sound plays at its rate through waveOut and through
#     DirectSound (/Z), into ALSA's null device;
#   - a self-playing copy made by `vex selfplay` plays its movie alone.
# Usage: tests/windows/check_player.sh [WIN_BUILD_DIR [NATIVE_VEX]]
# (defaults build-win64 and build/bin/vex). Needs wine, Xvfb (xvfb-run),
# ImageMagick and sox.
set -euo pipefail
cd "$(dirname "$0")/../.."
win_bin=$(realpath "${1:-build-win64}")/bin
vex=$(realpath "${2:-build/bin/vex}")

if [ -z "${VEX_WIN_CHECK_X:-}" ]; then
  VEX_WIN_CHECK_X=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A Wine of our own: its own prefix, no debugger on a crash of Wine's own
# services, its messages kept out of the way, sound into ALSA's null device.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d"
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$work/asound.conf"
export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$work/asound.conf"
wineboot -i >/dev/null 2>&1
winpath() { printf 'Z:%s' "${1//\//\\}"; }
printf '[Vexilo]\nDebug=1\n' >"$work/profile.ini"
export VEX_PROFILE
VEX_PROFILE=$(winpath "$work/profile.ini")

player="$win_bin/vexply.exe"
# Its lines end in CR LF; the player's debug texts in a caller run go aside.
helper() { wine "$win_bin/win_helper.exe" "$@" 2>>helper.err | tr -d '\r'; return "${PIPESTATUS[0]}"; }
failures=0
fail() { echo "check_player: FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "check_player: ok: $*"; }

cd "$work"
# ---- Fixtures: a still movie with every pixel different, a short movie, and
# two seconds of picture with two seconds of sound.
convert -size 64x48 xc: -channel R -fx "i/63" -channel G -fx "j/47" -channel B -fx "((i+j)%16)/15" \
  +channel -depth 8 still.png
"$vex" encode --force -o still.vxl --fps 1 still.png >/dev/null 2>&1
"$vex" frames still.vxl -o frames >/dev/null
convert frames/frame_000000.png -scale 200% frame2x.png
"$vex" encode --force -o short.vxl --fps 10 still.png still.png still.png >/dev/null 2>&1
sox -n -r 22050 -c 1 -b 16 tone.wav synth 2 sine 440
for i in $(seq -w 0 19); do cp still.png "s$i.png"; done
"$vex" encode --force -o sound.vxl --fps 10 s??.png --audio tone.wav >/dev/null 2>&1

# Plays a still movie (frame 0 for 30 seconds) with the extra switches, takes
# the client area off the screen into $1, and ends it with Escape. With /S the
# summary box is read into summary.txt. Sets $status and $seconds (from the
# key to the end). RUN_SWITCHES=/S says the summary is asked for.
still_run() {
  local shot=$1
  shift
  wine "$player" "$@" /F-3000000 still.vxl >player.out 2>player.err &
  local pid=$! geo
  if ! geo=$(helper find-window 30000); then
    fail "no player window ($*)"
    kill "$pid" 2>/dev/null || true
    wait "$pid" || true
    status=-1
    return
  fi
  set -- $geo
  import -window root -crop "${4}x${5}+${2}+${3}" +repage "$shot"
  local start=$SECONDS
  helper key "$1" 27
  if [ "$RUN_SWITCHES" = "/S" ]; then helper box 20000 >summary.txt || true; fi
  status=0
  wait "$pid" || status=$?
  seconds=$((SECONDS - start))
}

same_picture() {  # shot want fuzz
  local ae
  ae=$(compare -metric AE -fuzz "$3" "$1" "$2" null: 2>&1 || true)
  [ "$ae" = "0" ]
}

# ---- The picture at 1x and 2x, and Escape.
RUN_SWITCHES="" still_run shot1.png
[ "$status" = 0 ] && [ "$seconds" -lt 20 ] && pass "Escape ends the run with status 0" ||
  fail "Escape: status $status after ${seconds}s"
same_picture shot1.png frames/frame_000000.png 0 && pass "1x window equals vex frames" ||
  fail "1x window differs from vex frames"

RUN_SWITCHES="" still_run shot2.png /W-2 /H-2
same_picture shot2.png frame2x.png 0 && pass "2x window equals vex frames doubled" ||
  fail "2x window differs from vex frames doubled"

export VEX_SCREEN_BITS=16
RUN_SWITCHES="/S" still_run shot16.png /W-2 /H-2 /S
unset VEX_SCREEN_BITS
# 5-6-5 keeps 5 or 6 bits of each colour.
same_picture shot16.png frame2x.png 4% && pass "2x on a 16-bit screen equals vex frames doubled" ||
  fail "2x on a 16-bit screen differs from vex frames doubled"
grep -q "accelerated blitting (16-bit 2x" summary.txt && pass "16-bit 2x went through the direct copies" ||
  fail "16-bit 2x: $(grep blitter summary.txt || echo no summary)"

# ---- Ctrl+C in the console: the movie is closed before the process ends,
# with the status of an interrupted console program.
result=$(helper ctrl-c "$(winpath "$work/ctrl-c.log")" "$(winpath "$player")" /F-3000000 still.vxl || true)
[ "$result" = "status 0xC000013A" ] && grep -q "^VexClose" ctrl-c.log &&
  pass "Ctrl+C closes the movie and ends the player" || fail "Ctrl+C: $result, $(tr '\n' ' ' <ctrl-c.log)"

# ---- A missing movie: the error box, status 1.
wine "$player" missing.vxl >player.out 2>player.err &
pid=$!
box=$(helper box 30000 || true)
status=0
wait "$pid" || status=$?
grep -q "Error opening file: missing.vxl." <<<"$box" && [ "$status" = 1 ] &&
  pass "a missing movie shows the error box and exits 1" || fail "missing movie: status $status, box: $box"

# ---- The calling window.
report=$(helper caller 0 "$(winpath "$player")" short.vxl || true)
expected="VexPlay - V4.0a  Vexilo movie player for Windows"
if grep -q "^greetings=1" <<<"$report" &&
   grep -q "report sender=0 tag=0x1234 length=$((${#expected} + 16)) text-length=${#expected} text=$expected\$" <<<"$report"; then
  pass "the calling window is greeted and gets the end report"
else
  fail "calling window: $report"
fi
report=$(helper caller 8995 "$(winpath "$player")" short.vxl || true)
grep -q "^greetings=1" <<<"$report" && grep -q "^report none" <<<"$report" &&
  pass "a calling window that declines gets no report" || fail "declining caller: $report"

# ---- Sound: two seconds of movie take about two seconds (Wine's start-up
# on top), with the device really open. Wide bounds: the clock is checked,
# not the speed.
for switches in "" "/Z"; do
  start=$(date +%s%N)
  status=0
  timeout 60 wine "$player" /J $switches sound.vxl >player.out 2>player.err || status=$?
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  name=${switches:-waveOut}
  if [ "$switches" = "/Z" ]; then opened="Created sound buffer"; else opened="Using standard waveOut"; fi
  if [ "$status" = 0 ] && grep -q "$opened" player.err && ! grep -q "failed\|Unable" player.err &&
     [ "$ms" -ge 1800 ] && [ "$ms" -le 20000 ]; then
    pass "sound through $name: 2 s of movie in $ms ms"
  else
    fail "sound through $name: status $status, $ms ms, $(grep -v '^ALSA' player.err | tr '\n' ' ')"
  fi
done

# ---- A self-playing copy plays its movie alone (here once, then Escape).
"$vex" selfplay --force "$player" still.vxl -o selfplay.exe >/dev/null
wine selfplay.exe >player.out 2>player.err &
pid=$!
if geo=$(helper find-window 30000); then
  set -- $geo
  import -window root -crop "${4}x${5}+${2}+${3}" +repage shotself.png
  helper key "$1" 27
  status=0
  wait "$pid" || status=$?
  same_picture shotself.png frames/frame_000000.png 0 && [ "$status" = 0 ] &&
    pass "a self-playing copy shows its movie" || fail "self-playing copy: status $status"
else
  kill "$pid" 2>/dev/null || true
  fail "self-playing copy: no window"
fi

wineserver -k || true
if [ "$failures" != 0 ]; then
  echo "check_player: $failures check(s) failed" >&2
  exit 1
fi
echo "check_player: all checks passed"
