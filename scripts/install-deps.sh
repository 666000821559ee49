#!/usr/bin/env bash
# Installs the Debian packages the studio builds and tests with, only when missing. The viewer page's
# npm packages are installed by the build itself (app/CMakeLists.txt), from web/package-lock.json.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

debs=(
  build-essential cmake ninja-build ccache pkg-config lld
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtquick-dialogs
  qml6-module-qtqml-workerscript qml6-module-qtwebengine qml6-module-qtwebchannel
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtquick-shapes qml6-module-qt-labs-platform
  qml6-module-qt-labs-folderlistmodel
  qt6-webengine-dev qt6-webchannel-dev qt6-httpserver-dev qt6-svg-dev qt6-tools-dev
  qt6-websockets-dev libqt6sql6-sqlite libqt6opengl6-dev libgl-dev
  qt6-translations-l10n
  libminizip-dev libmpv-dev qcoro-qt6-dev qtkeychain-qt6-dev libexiv2-dev libjpeg-dev
  nlohmann-json3-dev xvfb xauth dbus-x11 dbus-daemon libnotify-bin fonts-inter fonts-noto-cjk fonts-noto-color-emoji
  colmap ffmpeg libimage-exiftool-perl imagemagick yt-dlp python3 zip unzip
  at-spi2-core python3-pyatspi xdotool
  # The stand-in engine's evaluation renders and compares real pixels.
  python3-numpy python3-opencv
  # The blur bench compares against OpenCV's own Laplacian.
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
)

missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from another source than Debian (with npm inside); take Debian's only when absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

