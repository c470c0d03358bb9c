#!/bin/sh
# Runs the show: in a window when a display is there, else headless.
BUILD=${1:-build}
exec "$BUILD/pelumbria" --show "$BUILD/show"
