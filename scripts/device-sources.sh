#!/usr/bin/env bash
# Fetches the third-party sources of the device build (cJSON, zlib, the QR code generator)
# as Debian source packages of the same versions as the host's libraries, checks them
# against the SHA-256 sums of their .dsc, applies Debian's patches and unpacks them into
# DEST/<package>. The machine's apt configuration is left alone: a private source list,
# index and cache live in DEST, with the archive addresses read from the machine's own
# sources at run time.
#
# Usage: scripts/device-sources.sh DEST
set -euo pipefail
DEST="$1"
mkdir -p "$DEST"
DEST="$(cd "$DEST" && pwd)"

# Host library package -> source package.
declare -A SOURCES=([libcjson-dev]=cjson [zlib1g-dev]=zlib [libqrcodegen-dev]=qr-code-generator)

done_marker="$DEST/.complete"
want=""
for lib in "${!SOURCES[@]}"; do
    version="$(dpkg-query -W -f='${Version}' "$lib" 2>/dev/null || true)"
    [ -n "$version" ] || { echo "device-sources: $lib is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
    want+="${SOURCES[$lib]}=$version "
done
if [ -f "$done_marker" ] && [ "$(cat "$done_marker")" = "$want" ]; then
    exit 0
fi

APT_DIR="$DEST/apt"
mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial" "$APT_DIR/parts" "$DEST/download"

# deb-src stanzas for every deb822 stanza of the machine's sources (URIs, Suites,
# Components and Signed-By kept), and for every one-line "deb" entry.
: > "$APT_DIR/parts/device.sources"
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v out="$APT_DIR/parts/device.sources" '
        function flush() {
            if (uris != "" && types ~ /deb/) {
                printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uris, suites, comps >> out
                if (signed != "") printf "Signed-By: %s\n", signed >> out
                printf "\n" >> out
            }
            types = uris = suites = comps = signed = ""
        }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
        /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
        /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
        /^Components:/ { sub(/^Components:[ \t]*/, ""); comps = $0 }
        /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); signed = $0 }
        END { flush() }' "$f"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -E '^[[:space:]]*deb[[:space:]]' "$f" | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >> "$APT_DIR/parts/device.list" || true
done
[ -s "$APT_DIR/parts/device.sources" ] || [ -s "$APT_DIR/parts/device.list" ] ||
    { echo "device-sources: no package archive in the machine's apt sources" >&2; exit 1; }

APT=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$APT_DIR/parts"
     -o Dir::State::Lists="$APT_DIR/lists" -o Dir::Cache="$APT_DIR/cache"
     -o APT::Sandbox::User=root -o Debug::NoLocking=true)
echo "device-sources: fetching ${want}"
apt-get "${APT[@]}" -qq update
cd "$DEST/download"
for spec in $want; do
    # A missing Debian patch tarball fails the whole command; the .dsc says what is there.
    apt-get "${APT[@]}" -qq source --download-only "$spec" >/dev/null 2>&1 || true
done

for spec in $want; do
    pkg="${spec%%=*}"
    version="${spec#*=}"
    dsc="$(ls "${pkg}_${version#*:}.dsc" 2>/dev/null || true)"
    [ -n "$dsc" ] || { echo "device-sources: no $pkg $version source package" >&2; exit 1; }
    # Every file the .dsc names must match its SHA-256; the upstream tarball must be there.
    orig=""
    debian_tar=""
    while read -r sum size name; do
        if [ ! -f "$name" ]; then
            case "$name" in
                *.orig.tar.*) echo "device-sources: $name missing" >&2; exit 1 ;;
                *) echo "device-sources: $name not served, building $pkg without Debian's patches" >&2; continue ;;
            esac
        fi
        echo "$sum  $name" | sha256sum -c --quiet - || { echo "device-sources: $name fails its SHA-256" >&2; exit 1; }
        case "$name" in
            *.orig.tar.*) orig="$name" ;;
            *.debian.tar.*) debian_tar="$name" ;;
        esac
    done < <(awk '/^Checksums-Sha256:/ {on = 1; next} on && /^ / {print $1, $2, $3; next} {on = 0}' "$dsc")
    [ -n "$orig" ] || { echo "device-sources: $dsc names no upstream tarball" >&2; exit 1; }

    rm -rf "${DEST:?}/$pkg" "$DEST/unpack"
    mkdir -p "$DEST/unpack"
    tar -xf "$orig" -C "$DEST/unpack"
    top="$(ls "$DEST/unpack")"
    mv "$DEST/unpack/$top" "$DEST/$pkg"
    rmdir "$DEST/unpack"
    if [ -n "$debian_tar" ]; then
        tar -xf "$debian_tar" -C "$DEST/$pkg"
        if [ -f "$DEST/$pkg/debian/patches/series" ]; then
            while read -r patch _; do
                case "$patch" in ''|'#'*) continue ;; esac
                patch -d "$DEST/$pkg" -p1 -s -N < "$DEST/$pkg/debian/patches/$patch" ||
                    { echo "device-sources: $pkg: $patch does not apply" >&2; exit 1; }
            done < "$DEST/$pkg/debian/patches/series"
        fi
    fi
done
echo "$want" > "$done_marker"
echo "device-sources: ready in $DEST"
