#!/bin/sh
# Takes the README's frames of the show with the machine's own --shot: one
# headless run of the whole show with the setup's defaults, shots at the
# times below, each scaled to a small 4:3 PNG under docs/.
# usage: sh tools/docshots.sh [BUILD]
set -e
BUILD=${1:-build}
OUT=docs
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
# time in the show (virtual seconds) and the file it goes to
SHOTS="10:glow 108:glassball 270:plasma 325:credits"
args=""
for s in $SHOTS; do
  args="$args --shot ${s%%:*}:$TMP/${s#*:}.png"
done
"$BUILD/pelumbria" --headless --until 330 --show "$BUILD/show" --keys "6:Enter" $args PELUMBRI.EXE >/dev/null || true
mkdir -p "$OUT"
for s in $SHOTS; do
  name=${s#*:}
  ffmpeg -hide_banner -loglevel error -y -i "$TMP/$name.png" -vf scale=320:240:flags=area "$OUT/show-$name.png"
  echo "docshots: $OUT/show-$name.png"
done
