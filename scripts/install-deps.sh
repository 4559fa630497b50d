#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need. Idempotent: installs
# only what is missing. Run as root.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  qt6-base-dev fonts-liberation
  googletest libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-apps openbox
  python3 python3-dbfread libdbd-xbase-perl gdal-bin
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
