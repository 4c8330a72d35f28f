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
#   - a self-playing copy made by `vex selfplay` plays its movie alone;
#   - the comforts: a mouse move brings the seek bar over the picture (nothing
#     else of the picture changes) until it goes two seconds later, a click on
#     the bar seeks there, Down, the wheel on the bar and m show their notice
#     at the top (the sound's level itself goes to ALSA's null device, where
#     nothing can be measured), and f, Alt+Enter and a double click put the
#     window over the screen, the picture scaled up, and back where it was.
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
# A command that fails outside the checks ends the script: say which.
set -E
trap 'echo "check_player: FAIL: line $LINENO: $BASH_COMMAND exited with $?" >&2' ERR
run_problem=""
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
# key to the end). RUN_SWITCHES=/S says the summary is asked for. A run whose
# window, screenshot or key did not come (Wine or the X server too busy: the
# player never saw the key) is told and made once more; a second such run fails.
still_run() {
  local attempt
  for attempt in 1 2; do
    if still_run_once "$@"; then return; fi
    echo "check_player: run $attempt ($*) did not get through: $run_problem;" \
      "$(tail -n 3 helper.err 2>/dev/null | tr '\n' ' ')" >&2
  done
  fail "$run_problem ($*)"
  status=-1
}

# One run of still_run; false, with the reason in $run_problem, when the run
# did not get through.
still_run_once() {
  local shot=$1
  shift
  wine "$player" "$@" /F-3000000 still.vxl >player.out 2>player.err &
  local pid=$! geo
  if ! geo=$(helper find-window 30000); then
    run_problem="no player window"
  else
    set -- $geo
    if ! import -window root -crop "${4}x${5}+${2}+${3}" +repage "$shot"; then
      run_problem="no screenshot of the client area $geo"
    elif ! helper key "$1" 27; then
      run_problem="the key was not sent"
    else
      run_problem=""
    fi
  fi
  if [ -n "$run_problem" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true  # the player too, wherever it got to
    return 1
  fi
  local start=$SECONDS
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

# ---- The comforts, on three still frames (five minutes each) of 64x48.
convert still.png -negate still_b.png
convert still.png -flip still_c.png
"$vex" encode --force -o three.vxl --fps 1 still.png still_b.png still_c.png >/dev/null 2>&1
"$vex" frames three.vxl -o frames3 >/dev/null
bar=13     # the seek bar's rows at the bottom
strip=11   # the notice's rows at the top
# part IMAGE TOP ROWS OUT: rows TOP..TOP+ROWS-1 of an image.
part() { convert "$1" -crop "64x$3+0+$2" +repage "$4"; }
# The client area as the screen shows it, taken until check FILE says yes
# (a few seconds at most: Wine's messages take their time); false if never.
shot_until() {
  local check=$1 i
  for i in $(seq 1 20); do
    import -window root -crop "${cw}x${ch}+${cx}+${cy}" +repage comfort.png
    "$check" comfort.png && return 0
    sleep 0.25
  done
  return 1
}
frame_is() { same_picture "$1" "frames3/frame_00000$want.png" 0; }
# The rows between the notice's strip and the bar are the frame's; the bar's
# rows are not.
bar_over_frame() {
  part "$1" $strip $((48 - strip - bar)) mid.png && part "frames3/frame_00000$want.png" $strip $((48 - strip - bar)) midref.png &&
    part "$1" $((48 - bar)) $bar low.png && part "frames3/frame_00000$want.png" $((48 - bar)) $bar lowref.png &&
    same_picture mid.png midref.png 0 && ! same_picture low.png lowref.png 0
}
# Everything below the notice's strip (down to the bar's rows, when the bar
# is up too) is the frame's, and the strip shows something new (not the
# frame, not the notice before).
notice_over_frame() {
  local rows=$((48 - strip - ${2:-0}))
  part "$1" $strip $rows mid.png && part "frames3/frame_00000$want.png" $strip $rows midref.png &&
    part "$1" 0 $strip top.png && part "frames3/frame_00000$want.png" 0 $strip topref.png &&
    same_picture mid.png midref.png 0 && ! same_picture top.png topref.png 0 &&
    { [ ! -f notice_before.png ] || ! same_picture top.png notice_before.png 0; }
}
# The notice at the top, the bar at the bottom, the frame between them.
notice_above_bar() { notice_over_frame "$1" $bar; }
notice_and_bar_over_frame() { bar_over_frame "$1" && notice_over_frame "$1" $bar; }
keep_notice() { part comfort.png 0 $strip notice_before.png; }
covering_scaled() {
  import -window root +repage full.png
  same_picture full.png frame16x.png 0
}

wine "$player" /F-30000000 three.vxl >player.out 2>player.err &
pid=$!
if geo=$(helper find-window 30000); then
  read -r hwnd cx cy cw ch <<<"$geo"
  want=0
  shot_until frame_is && pass "comforts: the window shows frame 0" || fail "comforts: frame 0 is not shown"
  # The first report only says where the pointer rests; the second is a move.
  helper mouse "$hwnd" move:10:10 move:12:10
  shot_until bar_over_frame && pass "a mouse move lays the bar over the picture and changes nothing else" ||
    fail "no bar after a mouse move, or more than the bar changed"
  sleep 2
  shot_until frame_is && pass "the bar goes after two seconds, the picture as it was" ||
    fail "the bar stays, or the picture is not as it was after it went"

  for place in "32 1" "63 2"; do
    read -r px want <<<"$place"
    helper mouse "$hwnd" move:10:10 move:12:10 "click:$px:$((48 - 2))"
    shot_until bar_over_frame && sleep 2 && shot_until frame_is &&
      pass "a click at $px on the bar shows frame $want" || fail "a click at $px on the bar: not frame $want"
  done

  rm -f notice_before.png
  helper key "$hwnd" 40  # Down
  shot_until notice_over_frame && keep_notice && pass "Down shows its notice over the top of the picture" ||
    fail "Down: no notice, or more than the notice changed"
  helper mouse "$hwnd" move:10:10 move:12:10 wheel:30:44:1
  shot_until notice_and_bar_over_frame && keep_notice && pass "the wheel on the bar shows a new notice" ||
    fail "the wheel on the bar: no new notice"
  helper key "$hwnd" 77  # m (the wheel's bar may still be up)
  shot_until notice_above_bar && pass "m shows a new notice" || fail "m: no new notice"
  sleep 2
  shot_until frame_is && pass "the notice goes after two seconds" || fail "the notice stays"

  convert "frames3/frame_000002.png" -scale 1600% frame16x.png
  for how in f alt-enter double-click; do
    for i in 1 2; do
      case $how in
        f) helper key "$hwnd" 70 ;;
        alt-enter) helper alt-key "$hwnd" 13 ;;
        # A point away from the bar, in client pixels of the window as it is.
        double-click) if [ "$i" = 1 ]; then helper mouse "$hwnd" double:20:20; else helper mouse "$hwnd" double:300:300; fi ;;
      esac
      if [ "$i" = 1 ]; then
        ok=no
        for k in $(seq 1 20); do covering_scaled && { ok=yes; break; }; sleep 0.25; done
        [ "$ok" = yes ] && pass "$how covers the screen with the picture scaled 16x" ||
          fail "$how: the screen is not the picture scaled up"
      else
        back=$(helper find-window 30000 || true)
        read -r _ bx by bw bh <<<"$back"
        [ "$bx $by $bw $bh" = "$cx $cy $cw $ch" ] && shot_until frame_is &&
          pass "$how again puts the window back where it was, as it was" ||
          fail "$how again: the window is at $bx $by $bw $bh, not $cx $cy $cw $ch, or the picture differs"
      fi
    done
  done
  helper key "$hwnd" 27
  status=0
  wait "$pid" || status=$?
  [ "$status" = 0 ] || fail "comforts: the player ended with status $status"
else
  kill "$pid" 2>/dev/null || true
  fail "comforts: no player window"
fi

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
