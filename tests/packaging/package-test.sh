#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a scratch root
# and checks what a user gets: exactly the expected files, icons of the sizes
# their folders name, the PipeWire fragment as shipped, a program that runs
# its window (in English, from the translation it carries), dependencies
# computed from the linked libraries, the post-install note, and no errors
# from desktop-file-validate, appstreamcli and lintian.
#
# package-test.sh <build dir> <source dir> <application id> <version>
set -euo pipefail

build=$1 source=$2 id=$3 version=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log" >&2; exit 1; }
deb="$scratch/out/ovelith_${version}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || { echo "FAIL: no $deb" >&2; ls "$scratch/out" >&2; exit 1; }

# Control fields: dependencies come from the libraries the program links,
# plus the Qt platform plugins it loads.
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libpipewire-0.3-0 libqt6core6 libqt6widgets6 librubberband2 libsoxr0 qt6-qpa-plugins; do
    [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
[[ $(dpkg-deb --field "$deb" Section) == sound ]] || fail "Section is not sound"

# The post-install note tells how to bring the companion devices up.
dpkg-deb --control "$deb" "$scratch/control"
note=$(sh "$scratch/control/postinst" configure)
[[ $note == *"PipeWire has restarted"* ]] || fail "postinst says: $note"

root="$scratch/root"
dpkg -x "$deb" "$root"

icons=usr/share/icons/hicolor
expected=(
    usr/bin/ovelith
    "usr/share/applications/$id.desktop"
    "usr/share/metainfo/$id.metainfo.xml"
    "$icons/scalable/apps/$id.svg"
    usr/share/man/man1/ovelith.1.gz
    usr/share/doc/ovelith/changelog.gz
    usr/share/doc/ovelith/copyright
    usr/share/pipewire/pipewire.conf.d/ovelith-companion-devices.conf
)
sizes=(16 22 24 32 48 64 128 256 512)
for size in "${sizes[@]}"; do
    expected+=("$icons/${size}x${size}/apps/$id.png")
done
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort) \
    || fail "the installed files differ from the expected ones (< expected, > installed)"

for size in "${sizes[@]}"; do
    png="$root/$icons/${size}x${size}/apps/$id.png"
    [[ -f $png ]] || continue
    # Width and height are the big-endian words at bytes 16 and 20 of a PNG.
    read -r width height < <(od -An -tu1 -j16 -N8 "$png" \
        | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
    [[ "$width $height" == "$size $size" ]] || fail "$png is ${width}x$height"
done

cmp "$source/packaging/pipewire/ovelith-companion-devices.conf" \
    "$root/usr/share/pipewire/pipewire.conf.d/ovelith-companion-devices.conf" \
    || fail "the installed PipeWire fragment is not the shipped one"
grep -q "^Icon=$id\$" "$root/usr/share/applications/$id.desktop" || fail "the desktop entry's icon is not $id"
zcat "$root/usr/share/man/man1/ovelith.1.gz" | grep -q '^\.TH OVELITH 1' || fail "the manual page has no title"

if [[ -x $root/usr/bin/ovelith ]]; then
    if readelf --sections "$root/usr/bin/ovelith" | grep -q '\.debug_info'; then
        fail "the program is not stripped"
    fi
    shown=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/ovelith" --version) || fail "ovelith --version failed"
    [[ $shown == *"$version"* ]] || fail "ovelith --version says: $shown"
    # The packaged program runs its window, in English from the translation
    # it carries.
    mkdir -m 0700 "$scratch/runtime" "$scratch/snapshot"
    shown=$(QT_QPA_PLATFORM=offscreen OVELITH_AUDIO=virtual LANGUAGE=en XDG_RUNTIME_DIR="$scratch/runtime" \
        "$root/usr/bin/ovelith" --snapshot "$scratch/snapshot" 1 2>/dev/null) || fail "the snapshot run failed"
    [[ $shown == *"Screenshot: "* && -s $scratch/snapshot/ovelith-screenshot.png ]] \
        || fail "the snapshot run wrote no screenshot, or not in English: $shown"
fi

desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate-tree --no-net --strict "$root" || fail "appstreamcli validate-tree"
appstreamcli validate --no-net --strict "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
lintian_ok=true
lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 || lintian_ok=false
grep -v 'running with root privileges' "$scratch/lintian.log" || true
$lintian_ok || fail "lintian found errors"

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package $(basename "$deb"): all checks passed"
