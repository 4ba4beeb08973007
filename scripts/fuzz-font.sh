#!/usr/bin/env bash
# Runs the font loader's fuzzer for a while: scripts/fuzz-font.sh BUILD_DIR SECONDS.
# It starts from the kept corpus (tests/fuzz/corpus/font) and seeds made now: the image
# writer's files and ImageMagick's versions of them. Inputs it finds new go to
# BUILD_DIR/font-fuzz-new (merge them into the kept corpus with -merge=1 by hand); a crash,
# leak or hang is saved as BUILD_DIR/font-fuzz-crash-* and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build directory}
seconds=${2:-60}
fuzzer="$build/tests/fuzz/font_fuzz"

seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
"$build/tests/fuzz/make_font_seeds" "$seeds"
# Encodings the image writer does not make: JPEG, TIFF with compression, WEBP, interlaced
# GIF and PNG, planar PCX. ImageMagick may lack a coder on some machine; a seed is a help,
# not a requirement.
if command -v convert >/dev/null; then
    for out in JPEG:q.jpg TIFF:lzw.tif WEBP:w.webp GIF:i.gif PNG:i.png PCX:p.pcx PNM:p.pgm \
               XPM:x.xpm ICO:i.ico BMP3:b3.bmp; do
        convert "$seeds/PNG-5x3" ${out%%:*}:"$seeds/im-${out#*:}" 2>/dev/null || true
    done
    convert "$seeds/PNG-128x2" -interlace Line GIF:"$seeds/im-interlaced.gif" 2>/dev/null || true
    convert "$seeds/PNG-128x2" -interlace Plane JPEG:"$seeds/im-progressive.jpg" 2>/dev/null || true
    convert "$seeds/PNG-5x3" -monochrome PCX:"$seeds/im-mono.pcx" 2>/dev/null || true
fi

mkdir -p "$build/font-fuzz-new"
echo "Fuzzing the font loader for $seconds s"
# -close_fd_mask=3: the decoders' warnings would flood the log; libFuzzer's own report
# still appears.
LSAN_OPTIONS="suppressions=tests/fuzz/font_fuzz.supp:print_suppressions=0" \
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$build/font-fuzz-" \
    "$build/font-fuzz-new" tests/fuzz/corpus/font "$seeds"
