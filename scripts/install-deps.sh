#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Quick when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-webengine-dev qt6-webengine-dev-tools
  qt6-webchannel-dev qt6-multimedia-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtqml-workerscript
  qml6-module-qtquick-dialogs qml6-module-qt-labs-platform qml6-module-qtqml
  qml6-module-qtqml-models qml6-module-qttest
  libqt6svg6 libgl-dev qt6-image-formats-plugins
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libsdl2-dev libcurl4-openssl-dev libzip-dev libarchive-dev libxml2-dev libssl-dev zlib1g-dev
  openssl ffmpeg xvfb xauth openbox xdotool wmctrl libxml2-utils iproute2 util-linux
  pulseaudio pulseaudio-utils python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The application font is open-licensed (SIL Open Font License) and comes from the npm registry;
# the program builds and runs without it.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
font_dir="$here/resources/imgs/fonts/Public_Sans/static"
font="$font_dir/PublicSans-Regular.ttf"
if [ ! -s "$font" ] && command -v npm >/dev/null 2>&1; then
  tmp="$(mktemp -d)"
  if (cd "$tmp" && npm pack --silent @expo-google-fonts/public-sans >/dev/null 2>&1); then
    tar -xzf "$tmp"/*.tgz -C "$tmp" 2>/dev/null || true
    src="$(find "$tmp/package" -name 'PublicSans_400Regular.ttf' | head -n 1)"
    if [ -n "$src" ]; then
      mkdir -p "$font_dir"
      cp "$src" "$font"
    fi
  else
    echo "Public Sans font not fetched; building without it."
  fi
  rm -rf "$tmp"
fi
