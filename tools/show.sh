#!/bin/sh
# Runs the show: in a window when a display is there, else headless with a
# key script that takes the setup's defaults, recorded to BUILD/show.mp4.
BUILD=${1:-build}
if { [ -n "$DISPLAY" ] || [ -n "$WAYLAND_DISPLAY" ]; } && "$BUILD/pelumbria" --check-display; then
  exec "$BUILD/pelumbria" --show "$BUILD/show"
fi
echo "show: no display to open a window on; running headless and recording to $BUILD/show.mp4"
# The setup's main menu opens on "Run the demo": Enter takes it, with the
# sound settings as they are.
KEYS="6:Enter"
# The whole show runs well under 20 minutes; the limit only guards a hang.
"$BUILD/pelumbria" --headless --until 1200 --show "$BUILD/show" --keys "$KEYS" --record "$BUILD/show.mp4"
code=$?
if [ -s "$BUILD/show.mp4" ]; then
  echo "show: the recording is in $BUILD/show.mp4"
else
  echo "show: no recording was written"
fi
exit $code
