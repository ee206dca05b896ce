#!/usr/bin/env bash
# Installs the Debian packages that building and running the program need,
# and with "test" also those of the tests, the benchmarks, fuzzing and the
# packages' checks. Idempotent; run as root (or through sudo) on Debian 12.
#
#   scripts/setup.sh run     build and run the program (scripts/run.sh)
#   scripts/setup.sh [test]  build and test it too (scripts/test.sh)
set -euo pipefail

mode=${1:-test}

# Building the program.
packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev libicu-dev nlohmann-json3-dev
)
# Running it. The web engine checks the site's certificate against
# ca-certificates, which nothing depends on. It only recommends the GL
# drivers and the media plugins a page plays audio and video with, and
# --no-install-recommends leaves them out.
packages+=(
  ca-certificates
  libgl1-mesa-dri gstreamer1.0-gl gstreamer1.0-libav gstreamer1.0-plugins-bad
)

case $mode in
  run) ;;
  test)
    packages+=(
      # Unit and shell tests, benchmarks; page scripts run under node.
      libgtest-dev libgmock-dev libbenchmark-dev nodejs
      # Fuzzing and the sanitized build.
      clang-14 libclang-rt-14-dev
      # The format and static checks (scripts/lint.sh).
      clang-format-14 clang-tidy-14
      # End-to-end tests: display, window manager, bus (and gdbus), the
      # site's namespace and certificates, WebDriver, screenshots, ps, chattr.
      xvfb openbox x11-utils xdotool wmctrl dbus dbus-x11 libglib2.0-bin iproute2 openssl python3 python3-gi
      webkit2gtk-driver imagemagick procps e2fsprogs
      # The packages and their checks; git gives the commit's time for the
      # packages' time stamps and the clones of the reproducibility check.
      file rpm desktop-file-utils lintian git
    )
    ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
