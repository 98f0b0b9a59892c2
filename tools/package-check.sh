#!/usr/bin/env bash
# Makes the Debian package and checks it as a user's machine would meet it: its desktop entries
# and AppStream files validate, lintian finds no error, apt installs it, the installed programs
# answer from /usr/bin, the desktop opens DICOM files with Fremora (under Xvfb), man finds its
# pages; then apt purges it and nothing of it is left. Installs and removes a package: for CI
# and test machines (as root, or with sudo).
#   tools/package-check.sh          builds in build/ (as tools/test.sh does) and checks
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh test
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

fail() {
    echo "package-check: $*" >&2
    exit 1
}

dir=build
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir"
rm -f "$dir"/fremora_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
debs=("$dir"/fremora_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single fremora_*.deb in $dir"
deb=$(realpath "${debs[0]}")
echo "package-check: made $deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What the package holds, checked before it is installed.
dpkg-deb -x "$deb" "$work/root"
for f in "$work"/root/usr/share/applications/*.desktop; do
    out=$(desktop-file-validate "$f" 2>&1) || fail "desktop-file-validate $(basename "$f"): $out"
    # The hint about a menu entry in several main categories is what the categories ask for.
    if [ -n "$(grep -v ': hint: ' <<<"$out")" ]; then
        fail "desktop-file-validate $(basename "$f"): $out"
    fi
done
for f in "$work"/root/usr/share/metainfo/*.metainfo.xml; do
    appstreamcli validate --no-net "$f" >"$work/appstream.log" 2>&1 ||
        fail "appstreamcli validate $(basename "$f"): $(cat "$work/appstream.log")"
done
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libqt6widgets6* ]] || fail "no library dependencies were computed: $depends"
# lintian will not check a package as root without saying so; its errors fail the check.
lintian --fail-on error --allow-root --tag-display-limit 0 "$deb" | tee "$work/lintian.log" || fail "lintian found errors"

# The paths the package holds, and which of its folders were there before it.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^/\?$' >"$work/paths"
: >"$work/existing-dirs"
while read -r p; do
    [ -d "$p" ] && echo "$p" >>"$work/existing-dirs"
done <"$work/paths"

$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 ||
    fail "apt-get install: $(tail -20 "$work/apt.log")"
echo "package-check: installed"

# From /usr/bin, without a display.
noDisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
[ "$(command -v Fremora)" = /usr/bin/Fremora ] || fail "Fremora is not /usr/bin/Fremora"
version=$("${noDisplay[@]}" Fremora --version) || fail "Fremora --version failed"
echo "package-check: $version"
[[ $version == "Fremora "[0-9]* ]] || fail "Fremora --version printed: $version"
help=$("${noDisplay[@]}" Fremora --help) || fail "Fremora --help failed"
grep -qx 'Manual:   /usr/share/doc/fremora/fremora.pdf' <<<"$help" ||
    fail "the installed Fremora does not find /usr/share/doc/fremora/fremora.pdf: $help"
default=$(xdg-mime query default application/dicom)
[ "$default" = example.quorvalen.fremora.desktop ] || fail "xdg-mime: application/dicom opens with '$default'"
# A double click in the file manager: the desktop's opener starts Fremora from its desktop entry
# with the file (under Xvfb; the program's screenshot hook closes it), and the file it opened
# heads its recent-file list, kept here in a settings folder of the check's own.
mkdir -p "$work/dicom"
"$dir"/app/fremora_sample "$work/dicom/double-click.dcm"
XDG_CONFIG_HOME="$work/config" FREMORA_SCREENSHOT="$work/opened.png" \
    timeout 120 xvfb-run -a xdg-open "$work/dicom/double-click.dcm" >/dev/null 2>&1 || fail "xdg-open of a DICOM file failed"
[ -f "$work/opened.png" ] || fail "xdg-open did not start Fremora for a DICOM file"
grep -qxF "File1=$work/dicom/double-click.dcm" "$work/config/Quorvalen/Fremora.conf" ||
    fail "Fremora, started by xdg-open, did not open the DICOM file"
echo "package-check: xdg-mime names Fremora for DICOM; xdg-open opened a DICOM file in it"
man -w fremora >/dev/null || fail "man -w fremora finds no page"
man -w tavisco >/dev/null || fail "man -w tavisco finds no page"

# Tavisco from /usr/bin: its help and a headless run of a small tree.
"${noDisplay[@]}" Tavisco --help >/dev/null || fail "Tavisco --help failed"
# A small tree: two DICOM images in nested folders.
mkdir -p "$work/tree/a/b" "$work/out"
"$dir"/app/fremora_sample "$work/tree/a/one.dcm"
"$dir"/app/fremora_sample "$work/tree/a/b/two.dcm"
"${noDisplay[@]}" Tavisco --low-pass 30 --degree 2 --quiet --output "$work/out" \
    --report "$work/report.jsonl" "$work/tree" >/dev/null 2>"$work/tavisco.log" ||
    fail "headless Tavisco run: status $?: $(cat "$work/tavisco.log")"
[ -f "$work/out/a/one_flt.dcm" ] && [ -f "$work/out/a/b/two_flt.dcm" ] ||
    fail "headless Tavisco wrote no outputs under $work/out"
grep -q '"outcome": *"written"' "$work/report.jsonl" || fail "Tavisco's report names no written file"
echo "package-check: Tavisco --help and a headless run of a small tree pass"

$SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq fremora >"$work/apt.log" 2>&1 ||
    fail "apt-get purge: $(tail -20 "$work/apt.log")"
status=$(dpkg-query -W -f='${db:Status-Status}' fremora 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "after purge dpkg says fremora is $status"
left=()
while read -r p; do
    if [ -e "$p" ] || [ -L "$p" ]; then
        grep -qx "$p" "$work/existing-dirs" || left+=("$p")
    fi
done <"$work/paths"
[ ${#left[@]} -eq 0 ] || fail "left behind after purge: ${left[*]}"
if grep -rqs 'quorvalen' /usr/share/applications/mimeinfo.cache; then
    fail "the desktop's MIME cache still names the programs"
fi
stray=$(find /usr /etc -xdev \( -iname '*fremora*' -o -iname '*tavisco*' -o -iname '*quorvalen*' \) 2>/dev/null)
[ -z "$stray" ] || fail "left behind after purge: $stray"
echo "package-check: removed; nothing left behind"
