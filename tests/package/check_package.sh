#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the .deb from a build folder with cpack, unpacks it into a scratch root (dpkg -x, nothing
# is installed on the machine) and checks what a desktop and Debian need: the file list, the
# dependencies dpkg-shlibdeps found, the launcher, the autostart template and the metainfo
# validating, the metainfo's screenshots being the desktop test's, the copyright file naming the
# licences, lintian without errors, and the unpacked zelvo answering --version without a display.
# Usage: check_package.sh BUILD_DIR WORK_DIR VERSION [SOURCE_DIR]
set -euo pipefail
build=$1 work=$2 version=$3 source=${4:-$(dirname "$0")/../..}
rm -rf "$work"
mkdir -p "$work"
fail() { echo "package check: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$work/zelvo_${version}_amd64.deb"
[[ -f $deb ]] || fail "no $deb: $(ls "$work")"

expected="./usr/bin/zelvo
./usr/libexec/zelvo/tolvane
./usr/share/applications/io.github.zelvo.Zelvo.desktop
./usr/share/doc/zelvo/README.md
./usr/share/doc/zelvo/changelog.gz
./usr/share/doc/zelvo/copyright
./usr/share/icons/hicolor/scalable/apps/zelvo.svg
./usr/share/man/man1/tolvane.1.gz
./usr/share/man/man1/zelvo.1.gz
./usr/share/metainfo/io.github.zelvo.Zelvo.metainfo.xml
./usr/share/zelvo/autostart/zelvo.desktop
./usr/share/zelvo/models/embedding_model.onnx
./usr/share/zelvo/models/melspectrogram.onnx"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)
[[ $files == "$expected" ]] || fail "file list differs:
$(diff <(echo "$expected") <(echo "$files") || true)"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6svg6 libpulse0 libpocketsphinx3 libsphinxbase3 libflite1 libsndfile1 \
  libsamplerate0 libsystemd0 libicu72 libxcb1 libstdc++6 pocketsphinx-en-us; do
  [[ ", $depends," == *", $library"[\ ,]* ]] || fail "Depends lacks $library: $depends"
done

root="$work/root"
dpkg -x "$deb" "$root"
for entry in usr/share/applications/io.github.zelvo.Zelvo.desktop usr/share/zelvo/autostart/zelvo.desktop; do
  grep -qx 'Exec="/usr/bin/zelvo"' "$root/$entry" || fail "$entry: $(grep ^Exec= "$root/$entry")"
  grep -qx 'Icon=zelvo' "$root/$entry" || fail "$entry has no Icon=zelvo"
  out=$(desktop-file-validate "$root/$entry" 2>&1) || fail "$entry: $out"
  [[ -z $out ]] || fail "$entry: $out"
done
metainfo="$root/usr/share/metainfo/io.github.zelvo.Zelvo.metainfo.xml"
# --no-net: the screenshots' and URLs' addresses are checked for their form, not fetched.
appstreamcli validate --no-net "$metainfo" > "$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "appstreamcli validate failed"; }
# Each screenshot is one the desktop test takes, published with this version's release.
shots=$(grep -o '<image type="source">[^<]*</image>' "$metainfo" | sed 's/<[^>]*>//g')
[[ -n $shots ]] || fail "the metainfo has no screenshot"
for url in $shots; do
  [[ $url == https://github.com/*/releases/download/v$version/* ]] || fail "screenshot $url is not this release's"
  grep -q "window_screenshot(.*\"${url##*/}\")" "$source/tests/e2e/desktop_e2e.py" ||
    fail "the desktop test takes no screenshot ${url##*/}"
done

copyright="$root/usr/share/doc/zelvo/copyright"
for files in '*' '.cache/models/melspectrogram.onnx .cache/models/embedding_model.onnx'; do
  awk -v RS= -v files="Files: $files" 'index($0, files "\n") == 1 && ($0 "\n") ~ /\nLicense: Apache-2.0\n/ {found = 1}
    END {exit !found}' "$copyright" ||
    fail "the copyright file does not name Apache-2.0 for $files"
done
! grep -qi proprietary "$copyright" || fail "the copyright file still says proprietary"

lintian --fail-on error "$deb" > "$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian"; }

out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/zelvo" --version)
[[ $out == "zelvo $version" ]] || fail "the unpacked zelvo says '$out'"
rm -rf "$work"
echo "package check: $deb is fine"
