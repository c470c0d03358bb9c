#!/bin/sh
# Runs two builds of the show, each its host program on its own show
# directory, and compares what they give: the sound (WAV) and every frame (as
# PNG) of the whole show from the launcher, of each song with its part under
# the player, and of each part alone.  Exits 0 when every run gives the same
# bytes.  Build both trees from the same show data (scores, pictures).
#   tools/compare_hosts.sh BUILD_A BUILD_B [JOBS]
# e.g. tools/compare_hosts.sh ../base/build build
set -e
WORK=$(mktemp -d "${TMPDIR:-/tmp}/compare_hosts.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# Copies, so that either tree may be rebuilt while this runs.
for tag in a b; do
  build=$1
  [ "$tag" = b ] && build=$2
  mkdir -p "$WORK/$tag"
  cp "$build/pelumbria" "$WORK/$tag/pelumbria"
  cp -r "$build/show" "$WORK/$tag/show"
  # What a run of the show left in the directory (the setup's settings, the
  # response file) would change later runs: both sides start without it.
  rm -f "$WORK/$tag/show/PELUMBRI.CFG" "$WORK/$tag/show/PELUMBRI.ZTO"
done
JOBS=${3:-4}

KEYS="0.5:y,0.7:y,0.9:y,1.1:y,1.3:y,1.5:y,1.7:y,1.9:y,2.1:y,2.3:y,2.5:y,2.7:y,2.9:y,3.1:y,3.3:y,3.5:y,3.7:y,6:Enter"
PLAYER="/d:DMA-SB-Mono /port:544 /irq:7 /dma:1 /f:20000 /nobf /v:80"
# name|arguments after the host's options
{
  echo "show|--until 1200 --keys $KEYS PELUMBRI.EXE"
  echo "song003|PELUMBRI.002 $PLAYER PELUMBRI.003 /sh:PELUMBRI.004"
  echo "song005|PELUMBRI.002 $PLAYER PELUMBRI.005 /sh:PELUMBRI.006"
  echo "song008|PELUMBRI.002 $PLAYER PELUMBRI.008 /sh:PELUMBRI.007"
  echo "song014|PELUMBRI.002 $PLAYER /v:128 PELUMBRI.014 /sh:PELUMBRI.015"
  for p in 004 006 007 009 010 011 012 013 015; do
    echo "alone$p|--until 40 PELUMBRI.$p"
  done
} > "$WORK/runs"

# One run of one host: its exit code, the WAV's hash and the frames' hash.
cat > "$WORK/one.sh" <<'EOF'
#!/bin/sh
host=$1 tag=$2 name=$3 show=$4 work=$5
shift 5
d="$work/$tag-$name"
mkdir -p "$d/frames"
cp -r "$show" "$d/show"  # a drive of its own: the setup writes to it
"$host" --headless --show "$d/show" --wav "$d/sound.wav" --frames "$d/frames" "$@" > "$d/out" 2> "$d/err"
code=$?
frames=$(ls "$d/frames" | wc -l)
fh=$(cd "$d/frames" && ls | sort | xargs cat | sha256sum | cut -c1-16)
sh=$(sha256sum < "$d/sound.wav" | cut -c1-16)
echo "$name $tag exit=$code frames=$frames framehash=$fh sound=$sh" > "$d/result"
rm -rf "$d/frames" "$d/show"
EOF
chmod +x "$WORK/one.sh"

while IFS='|' read -r name args; do
  for tag in a b; do
    echo "$WORK/$tag/pelumbria $tag $name $WORK/$tag/show $WORK $args"
  done
done < "$WORK/runs" | xargs -P "$JOBS" -L 1 "$WORK/one.sh"

status=0
while IFS='|' read -r name args; do
  ra=$(cut -d' ' -f3- "$WORK/a-$name/result")
  rb=$(cut -d' ' -f3- "$WORK/b-$name/result")
  if [ "$ra" = "$rb" ]; then
    echo "same     $name: $ra"
  else
    echo "DIFFERENT $name: $ra | $rb"
    status=1
  fi
done < "$WORK/runs"
exit $status
