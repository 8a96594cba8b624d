#!/usr/bin/env bash
# Installs the Debian packages Zelvo needs to build, run and test.
# --test adds what the tests use, --package what making the .deb does.
# Idempotent: asks dpkg first and calls apt-get only for what is missing.
set -euo pipefail

build=(cmake ninja-build g++ clang clang-format libclang-rt-14-dev pkg-config
  libicu-dev qt6-base-dev qt6-svg-dev libqt6svg6
  libpulse-dev libsndfile1-dev libsamplerate0-dev libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us flite1-dev
  libsystemd-dev libbluetooth-dev libx11-dev libxcb1-dev libxkbcommon-dev nlohmann-json3-dev
  fonts-nanum)
test=(googletest libgtest-dev libgmock-dev libbenchmark-dev
  dbus python3-dbusmock python3-dbus python3-gi pulseaudio pulseaudio-utils pocketsphinx flite sox
  xvfb xauth xdotool trayer xcompmgr openbox x11-utils x11-xserver-utils imagemagick
  festival festvox-kallpc16k festvox-kdlpc16k festvox-us-slt-hts espeak-ng fortunes-min time
  desktop-file-utils valgrind pipewire pipewire-pulse wireplumber dbus-daemon
  appstream lintian dpkg-dev file)

# What scripts/package-deb.sh needs besides the build: dpkg-shlibdeps.
package=(dpkg-dev)

want=("${build[@]}")
[[ "${1:-}" == "--test" ]] && want+=("${test[@]}")
[[ "${1:-}" == "--package" ]] && want+=("${package[@]}")

missing=()
for p in "${want[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [[ "$status" == ii* ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
