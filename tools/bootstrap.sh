#!/bin/sh
# Checks the Debian packages the build and tests need; installs the missing
# ones with apt-get when run as root, else prints the command and stops.
set -e
PACKAGES="g++ cmake make libgtest-dev libbenchmark-dev libsdl2-dev libpng-dev libfreetype-dev fonts-pc fonts-dejavu-core ffmpeg pkg-config binutils"
# `bootstrap.sh bench`: also what the benchmarks compare with and run under
# (a general-purpose module renderer, a virtual X display).
if [ "$1" = bench ]; then
  PACKAGES="$PACKAGES openmpt123 xmp xvfb"
fi
missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "bootstrap: installing$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends $missing
else
  echo "bootstrap: missing packages:$missing"
  echo "run: sudo apt-get update && sudo apt-get install -y --no-install-recommends$missing"
  exit 1
fi
