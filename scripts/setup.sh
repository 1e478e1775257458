#!/usr/bin/env bash
# Installs what the build and the tests need. Idempotent: a machine that has
# everything returns in about a second.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
    cmake ninja-build g++ clang lld libclang-rt-14-dev clang-tidy
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libcjson-dev zlib1g-dev libstb-dev libqrcodegen-dev libpng-dev
    gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm gdb-multiarch
    patch bzip2 xz-utils
    exfatprogs exfat-fuse dosfstools fdisk openssl
    gkermit ckermit socat dfu-util
    xfonts-base pcf2bdf
    libqoi-dev libgif-dev libsdl2-dev xvfb imagemagick
)
# Node.js (with npm) may come from another package than Debian's; only ask for it when absent.
command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(nodejs npm)

missing=()
for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# npm peers (decoders and converters the tests compare against), kept in the repo.
if [ ! -d node_modules/heatshrink-ts ] || [ ! -d node_modules/lv_font_conv ]; then
    echo "setup: installing npm packages"
    npm install --no-audit --no-fund --silent >/dev/null
fi
