#!/usr/bin/env bash
# Fetches the sources of zlib and zstd from Debian's archive, for the browser build's
# snapshots (Debian's Emscripten cannot fetch its own ports here). Uses a source list and an
# apt state of its own inside DIR, so the machine's package configuration stays as it was;
# does nothing when DIR already holds both. Usage: fetch-web-sources.sh DIR
set -euo pipefail
dir=${1:?usage: fetch-web-sources.sh DIR}
# The versions Debian 12 ships, so that the page's snapshots are the desktop's.
zstd=libzstd_1.5.4+dfsg2
zlib=zlib_1.2.13.dfsg
if [ -f "$dir/zstd/lib/zstd.h" ] && [ -f "$dir/zlib/crc32.c" ]; then exit 0; fi

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
apt="$dir/apt"
rm -rf "$apt"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/get"
cat > "$apt/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
LIST
options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
         -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=1
         -o APT::Sandbox::User=root -qq)
apt-get "${options[@]}" update
(cd "$apt/get" && apt-get "${options[@]}" source --download-only libzstd=1.5.4+dfsg2-5 zlib=1:1.2.13.dfsg-1)

# The upstream sources as Debian ships them; the packaging's patches touch only its build.
rm -rf "$dir/zstd" "$dir/zlib"
mkdir -p "$dir/zstd" "$dir/zlib"
tar -xf "$apt/get/$zstd.orig.tar.xz" -C "$dir/zstd" --strip-components=1
tar -xf "$apt/get/$zlib.orig.tar.bz2" -C "$dir/zlib" --strip-components=1
rm -rf "$apt"
