#!/bin/sh
# Runs the show: in a window when a display is there, else headless with a
# key script that takes the setup's defaults, recorded to BUILD/show.mp4.
BUILD=${1:-build}
if { [ -n "$DISPLAY" ] || [ -n "$WAYLAND_DISPLAY" ]; } && "$BUILD/pelumbria" --check-display; then
  exec "$BUILD/pelumbria" --show "$BUILD/show"
fi
echo "show: no display to open a window on; running headless and recording to $BUILD/show.mp4"
# Enter on every screen of the setup takes its defaults.  (A plain list of
# Enter presses for now; it follows the setup's screens once they settle.)
KEYS="3:Enter,5:Enter,7:Enter,9:Enter,11:Enter,13:Enter"
# The whole show runs well under 20 minutes; the limit only guards a hang.
"$BUILD/pelumbria" --headless --until 1200 --show "$BUILD/show" --keys "$KEYS" --record "$BUILD/show.mp4"
code=$?
if [ -s "$BUILD/show.mp4" ]; then
  echo "show: the recording is in $BUILD/show.mp4"
else
  echo "show: no recording was written"
fi
exit $code
