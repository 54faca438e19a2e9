#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and only those
# that are missing, so a machine that has them all is left alone and needs no
# network. Runs as root, or through sudo when it is there. With --bench, also
# what the benchmarks compare against (mkvmerge, from mkvtoolnix).
set -euo pipefail

# Everything the build, the tests and the examples need from Debian.
packages=(
  cmake
  ninja-build
  g++
  clang
  libclang-rt-14-dev
  pkg-config
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  # the capture service's media libraries, and the command-line tools that
  # make test fixtures
  libavformat-dev
  libavcodec-dev
  libavutil-dev
  libswscale-dev
  ffmpeg
  # the command-line tool writes its frames as PNG with zlib; the tests
  # read them back with libpng
  zlib1g-dev
  libpng-dev
  # JPEG output (libjpeg-turbo), and the writing on contact sheets:
  # FreeType and the DejaVu font
  libturbojpeg0-dev
  libjpeg62-turbo-dev
  libfreetype-dev
  fonts-dejavu-core
  # the player's window (mediacapture play); its test runs it on a virtual
  # X server, types its keys and takes screenshots of it
  libsdl2-dev
  xvfb
  xdotool
  imagemagick
)

if [[ ${1:-} == --bench ]]; then
  packages+=(mkvtoolnix)
fi

missing=()
for package in "${packages[@]}"; do
  # dpkg -s also succeeds for a package removed with its configuration kept,
  # so the status line is what tells.
  if ! dpkg -s "$package" 2>/dev/null | grep -qx 'Status: install ok installed'; then
    missing+=("$package")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all ${#packages[@]} packages are installed"
  exit 0
fi

if [[ $EUID -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: installing them needs root, and sudo is not installed; run this script as root" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
# Waits for another apt run (an unattended upgrade, say) instead of failing.
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=300)
"${apt[@]}" update
"${apt[@]}" install --no-install-recommends "${missing[@]}"
