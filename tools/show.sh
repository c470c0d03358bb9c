#!/bin/sh
# Runs the show: in a window when a display is there, else headless with a
# key script that takes the setup's defaults, recorded to BUILD/show.mp4.
BUILD=${1:-build}
if { [ -n "$DISPLAY" ] || [ -n "$WAYLAND_DISPLAY" ]; } && "$BUILD/pelumbria" --check-display; then
  exec "$BUILD/pelumbria" --show "$BUILD/show"
fi
echo "show: no display to open a window on; running headless and recording to $BUILD/show.mp4"
# The setup asks about each shipped file it misses (answer y), then its menu
# takes Enter for "Run the demo"; a y that no prompt takes does nothing there.
KEYS="0.5:y,0.7:y,0.9:y,1.1:y,1.3:y,1.5:y,1.7:y,1.9:y,2.1:y,2.3:y,2.5:y,2.7:y,2.9:y,3.1:y,3.3:y,3.5:y,3.7:y,6:Enter"
# The whole show runs well under 20 minutes; the limit only guards a hang.
"$BUILD/pelumbria" --headless --until 1200 --show "$BUILD/show" --keys "$KEYS" --record "$BUILD/show.mp4"
code=$?
if [ -s "$BUILD/show.mp4" ]; then
  echo "show: the recording is in $BUILD/show.mp4"
else
  echo "show: no recording was written"
fi
exit $code
