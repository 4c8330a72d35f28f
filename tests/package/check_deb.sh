#!/usr/bin/env bash
# The Debian packages as a user gets them: builds them (scripts/package deb),
# checks them with lintian (no errors), installs them with apt, and then uses
# them the way a desktop and a developer would:
#   - the programs run (vexply, vex info on a movie made with vex encode, the
#     demo with its own movie);
#   - a movie in a folder has the type video/x-vexilo by its contents, also
#     without its extension, and a file that is not a movie does not;
#   - the desktop opens a movie (a name with blanks) in the player through the
#     menu entry, and a damaged one makes the player say so;
#   - the thumbnailer entry makes the picture `vex frames` makes of the frame
#     `vex thumbnail` chose;
#   - the menu entry and the software-centre description validate, and the
#     latter names this version;
#   - manual pages are found;
#   - an outside C program builds on libvex-dev with pkg-config (shared, and
#     static with --static) and with find_package, and decodes the movie's
#     frames as `vex framemd5` does;
# then purges the packages and checks that nothing of them is left under /usr.
# Needs root (apt-get, dpkg) on Debian; scripts/setup installs the tools.
#
#   tests/package/check_deb.sh [--no-build]    (--no-build: use build-pkg/*.deb as they are)
set -euo pipefail
export LC_ALL=C

# ---- pieces that come from the vex-thumb branch -----------------------------
# `vex thumbnail`, `vexply --version`, the manual pages vexply(1) and vex(1) and
# the bash completion of vex. With 1 their absence fails; with 0 (or
# VEX_CHECK_THUMB_PIECES=0) each is checked when the packages have it and
# skipped with a note when not, for a tree without that branch.
REQUIRE_THUMB_PIECES=${VEX_CHECK_THUMB_PIECES:-1}

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
pkgdir=$root/build-pkg
work=$root/build-pkg-check
packages=(vexilo libvex5 libvex-dev)

say() { echo "package-check: $*"; }
die() {
  echo "package-check: FAILED: $*" >&2
  exit 1
}
# optional WHAT: a vex-thumb piece is missing; fatal once they are required.
optional() {
  [ "$REQUIRE_THUMB_PIECES" = 1 ] && die "$1 is missing"
  say "SKIPPED (not merged yet): $1"
}
[ "$(id -u)" -eq 0 ] || die "run as root: it installs and purges packages"

if [ "${1:-}" != --no-build ]; then
  "$root/scripts/package" deb
fi
debs=("$pkgdir"/*.deb)
[ "${#debs[@]}" -eq 3 ] || die "expected 3 packages in build-pkg, found ${#debs[@]}"
for p in "${packages[@]}"; do
  ls "$pkgdir/${p}_"*.deb >/dev/null 2>&1 || die "no $p package in build-pkg"
done
version=$(dpkg-deb -f "$pkgdir"/vexilo_*.deb Version)

# ---- lintian ------------------------------------------------------------------
lintian --fail-on error "${debs[@]}" >"$pkgdir/lintian.txt" 2>&1 || {
  cat "$pkgdir/lintian.txt" >&2
  die "lintian reports errors"
}
say "lintian: no errors ($(grep -c '^W:' "$pkgdir/lintian.txt" || true) warnings, in build-pkg/lintian.txt)"

# ---- install -------------------------------------------------------------------
export DEBIAN_FRONTEND=noninteractive
# Packages of an earlier run go first, so that what is there before is the
# machine without them.
installed=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" && installed+=("$p")
done
((${#installed[@]} == 0)) || apt-get purge -y -qq "${installed[@]}" >/dev/null
find /usr -xdev | sort >"$pkgdir/usr-before.txt"
apt-get install -y -qq "${debs[@]}" >"$pkgdir/install.log" 2>&1 || {
  cat "$pkgdir/install.log" >&2
  die "apt-get install of the packages"
}
# Whatever happens below, the machine gets the packages off again.
purged=0
purge() {
  [ "$purged" = 1 ] || apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  purged=1
}
trap purge EXIT
say "installed: ${packages[*]} $version"
[ "$(command -v vexply)" = /usr/bin/vexply ] && [ "$(command -v vex)" = /usr/bin/vex ] ||
  die "vexply and vex are not the installed /usr/bin ones"

rm -rf "$work"
movies="$work/My Movies"
mkdir -p "$movies" "$work/src"
cd "$work"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# ---- the programs ---------------------------------------------------------------
if vexply --version >"$work/version.txt" 2>&1; then
  grep -q "$version" "$work/version.txt" || die "vexply --version does not say $version: $(cat "$work/version.txt")"
else
  optional "vexply --version"
fi
vex --version | grep -q "$version" || die "vex --version does not say $version"
# A movie that starts dark and brightens, with sound: both file versions.
for i in $(seq 0 11); do
  n=$(printf %02d "$i")
  convert -size 48x32 xc:"rgb($((i * 20)),$((i * 10)),40)" \
    -fill "rgb(250,$((200 - i * 10)),60)" -draw "rectangle $((i * 3)),8 $((i * 3 + 10)),24" "src/p_$n.png"
done
sox -n -r 11025 -c 1 -b 16 src/tone.wav synth 1.2 sine 440 vol 0.5
vex encode -o "$movies/dark to light.vxl" --fps 10 src/p_*.png --audio src/tone.wav >/dev/null
vex encode -o "$movies/old version.vxl" --version 2 --fps 10 src/p_*.png >/dev/null
vex info "$movies/dark to light.vxl" >info.txt || die "vex info on a movie"
grep -q "12" info.txt || die "vex info does not give the 12 frames: $(cat info.txt)"
# The demo's movie sits behind the player's image, which stripping the
# packaged programs must not have cut off.
timeout 120 vexply-demo /L1 >demo.log 2>&1 || die "vexply-demo did not play its movie: $(cat demo.log)"
say "programs: vex encode, vex info and the demo work"

# ---- the movie type --------------------------------------------------------------
cp "$movies/dark to light.vxl" "$movies/no extension"
cp "$movies/old version.vxl" "$movies/OLD VERSION"
printf 'VXL3 is not a movie' >"$movies/almost"
convert -size 8x8 xc:red "$movies/picture.png"
while IFS='|' read -r name want; do
  got=$(xdg-mime query filetype "$movies/$name")
  [ "$got" = "$want" ] || die "xdg-mime: '$name' is $got, not $want"
done <<EOF
dark to light.vxl|video/x-vexilo
old version.vxl|video/x-vexilo
no extension|video/x-vexilo
OLD VERSION|video/x-vexilo
picture.png|image/png
EOF
[ "$(xdg-mime query filetype "$movies/almost")" != video/x-vexilo ] || die "xdg-mime: a file starting VXL3 is a movie"
[ "$(xdg-mime query default video/x-vexilo)" = org.vexilo.vexply.desktop ] ||
  die "the player is not the default for video/x-vexilo ($(xdg-mime query default video/x-vexilo))"
say "movie type: known by contents and by name"

# ---- the desktop opens movies in the player ---------------------------------------------
desktop=/usr/share/applications/org.vexilo.vexply.desktop
desktop-file-validate "$desktop" || die "desktop-file-validate $desktop"
# xdg-open runs the menu entry's command in the foreground and fails when it
# fails; a display name makes it take the desktop's way (the player itself
# runs on the invisible driver).
DISPLAY=${DISPLAY:-:99} timeout 120 xdg-open "$movies/dark to light.vxl" >open.log 2>&1 ||
  die "xdg-open did not play the movie with the player: $(cat open.log)"
head -c 300 "$movies/dark to light.vxl" >"$movies/cut short.vxl"
if DISPLAY=${DISPLAY:-:99} timeout 120 xdg-open "$movies/cut short.vxl" >open.log 2>&1; then
  die "xdg-open of a damaged movie reported success"
fi
grep -q "cut short.vxl" open.log || die "the player opened from the menu entry did not name the damaged movie: $(cat open.log)"
say "desktop: xdg-open plays a movie in the player and reports a damaged one"

# ---- the thumbnailer --------------------------------------------------------------
entry=/usr/share/thumbnailers/vexilo.thumbnailer
grep -qx 'MimeType=video/x-vexilo;' "$entry" || die "$entry is not for video/x-vexilo"
if vex thumbnail --help >/dev/null 2>&1; then
  # The file manager's call: %i the movie, %o the picture, %s the size. A size
  # above the movie's keeps its own pixels.
  cmd=$(sed -n 's/^Exec=//p' "$entry")
  read -ra words <<<"$cmd"
  args=()
  for w in "${words[@]}"; do
    case $w in
    %i) args+=("$movies/no extension") ;;
    %o) args+=("$work/thumb.png") ;;
    %s) args+=(256) ;;
    *) args+=("$w") ;;
    esac
  done
  "${args[@]}" || die "the thumbnailer's command failed: ${args[*]}"
  frame=$(vex thumbnail "$movies/no extension" "$work/thumb-v.png" --size 256 --verbose 2>&1 |
    grep -oiE 'frame[^0-9]*[0-9]+' | head -n 1 | grep -oE '[0-9]+$') ||
    die "vex thumbnail --verbose names no frame"
  ((frame > 0)) || die "the thumbnail shows frame 0, which is dark"
  vex frames "$movies/no extension" -o frames >/dev/null
  png=$(printf 'frames/frame_%06d.png' "$frame")
  [ -f "$png" ] || die "vex frames wrote no $png"
  diff=$(compare -metric AE "$png" "$work/thumb.png" null: 2>&1) || true
  [ "$diff" = 0 ] || die "the thumbnail differs from vex frames' frame $frame in $diff pixels"
  say "thumbnailer: the picture of frame $frame, as vex frames makes it"
else
  optional "vex thumbnail"
fi

# ---- descriptions and manual pages ---------------------------------------------------
metainfo=/usr/share/metainfo/org.vexilo.vexply.metainfo.xml
appstreamcli validate --no-net "$metainfo" >appstream.log 2>&1 || {
  cat appstream.log >&2
  die "appstreamcli validate $metainfo"
}
release=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
[ "$release" = "$version" ] || die "the newest release in $metainfo is $release, the package is $version"
man -w vexply-demo >/dev/null || die "man -w vexply-demo finds no page"
for page in vexply vex; do
  man -w "$page" >/dev/null 2>&1 || optional "manual page $page(1)"
done
[ -f /usr/share/bash-completion/completions/vex ] || optional "bash completion of vex"
say "descriptions: menu entry and metainfo validate; manual pages found"

# ---- building on libvex-dev -------------------------------------------------------------
consumer=$root/tests/install/consumer
vex framemd5 "$movies/dark to light.vxl" >want.md5
# consumer BINARY LABEL: its frames must be the tool's.
check_consumer() {
  rm -rf out && mkdir out
  "$1" "$movies/dark to light.vxl" out || die "$2: the consumer failed"
  for f in out/frame_*.rgb; do
    n=${f##*/frame_}
    echo "$((10#${n%.rgb})) $(md5sum <"$f" | cut -d' ' -f1)"
  done >got.md5
  diff -q want.md5 got.md5 >/dev/null || die "$2: frames differ from vex framemd5"
}
cc -std=c99 -Wall -Werror "$consumer/consumer.c" -o consumer-pc $(pkg-config --cflags --libs vex) ||
  die "a C program with pkg-config"
ldd consumer-pc | grep -Eq 'libvex\.so\.5 => /(usr/)?lib/' || die "the pkg-config build does not use the installed libvex.so.5"
check_consumer ./consumer-pc "pkg-config"
libdir=$(pkg-config --variable=libdir vex)
libs=$(pkg-config --static --libs vex)
cc -std=c99 -Wall -Werror "$consumer/consumer.c" -o consumer-static $(pkg-config --cflags vex) \
  ${libs/-lvex/$libdir/libvex.a} || die "a C program on libvex.a with pkg-config --static ($libs)"
! ldd consumer-static | grep -q libvex || die "the static build still loads libvex.so"
check_consumer ./consumer-static "pkg-config --static"
cmake -S "$consumer" -B cmake-build -G Ninja >cmake.log 2>&1 && cmake --build cmake-build >>cmake.log 2>&1 ||
  die "a C program with find_package(vex) (see $work/cmake.log)"
check_consumer cmake-build/consumer "find_package"
say "libvex-dev: pkg-config (shared and static) and find_package builds decode as vex does"

# ---- purge ----------------------------------------------------------------------------
cd "$root"
apt-get purge -y -qq "${packages[@]}" >"$pkgdir/purge.log" 2>&1 || die "apt-get purge"
purged=1
find /usr -xdev | sort >"$pkgdir/usr-after.txt"
# New paths must belong to a package (say, a dependency apt brought in).
left=$(comm -13 "$pkgdir/usr-before.txt" "$pkgdir/usr-after.txt" |
  while read -r f; do dpkg -S "$f" >/dev/null 2>&1 || echo "$f"; done)
[ -z "$left" ] || die "left behind under /usr after the purge: $left"
stale=$(grep -rlsi -e vexilo -e vexply /usr/share/mime /usr/share/applications /usr/share/icons/hicolor/*.cache || true)
[ -z "$stale" ] || die "caches still name the packages after the purge: $stale"
rm -rf "$work"
say "purged: nothing left under /usr"
say "passed"
