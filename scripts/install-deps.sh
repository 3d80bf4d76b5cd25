#!/usr/bin/env bash
# Installs everything the build, the application and the tests need on Debian 12.
# Idempotent: packages already present are left alone. Runs apt-get as root
# (or through sudo when started by another user).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build g++ pkg-config git libxcb1-dev libxcb-xtest0-dev
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-svg-dev libgl-dev
  qcoro-qt6-dev nlohmann-json3-dev libpng-dev zlib1g-dev libdeflate-dev
  # the typesetter's MathJax bundle is compiled to bytecode at build time with
  # Qt's own (private) compiler
  qt6-declarative-private-dev
  # run
  qt6-qpa-plugins qt6-wayland libqt6svg6 fonts-roboto libxcursor1
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtqml qml6-module-qtquick-shapes
  # test: an X server, input and screenshots, a private D-Bus, TLS fixtures
  xvfb xauth xdotool xclip x11-utils imagemagick dbus openssl libssl-dev
  desktop-file-utils appstream dpkg-dev binutils
  # test: what a screen reader sees, over AT-SPI
  at-spi2-core python3-pyatspi
  # the package: checked by lintian, installed into a fresh Debian system;
  # the release build that it is made from goes through ccache
  lintian mmdebstrap ccache
  # xrandr splits a test X server into two monitors
  x11-xserver-utils
  # benchmarks, sanitizers and fuzzing
  libbenchmark-dev clang libclang-rt-14-dev
  # the typesetter's comparison with MathJax on node rasterises node's SVG
  librsvg2-bin
  # Windows-only sources are compile-checked with the cross compiler, and
  # their test runs under Wine (64-bit only: no i386 architecture needed)
  g++-mingw-w64-x86-64 wine64
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm builds the typesetter's script bundle; take Debian's node only when none is installed.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# JavaScript dependencies of the typesetter, pinned by its lock file.
# A copy of the lock file in node_modules marks what was installed last.
lock=src/tex/js/package-lock.json
stamp=src/tex/js/node_modules/.installed-from-lock.json
if [[ -f $lock ]] && ! cmp -s "$lock" "$stamp"; then
  npm ci --prefix src/tex/js --no-audit --no-fund
  cp "$lock" "$stamp"
fi
