# The browser build's snapshots: zlib's CRC-32 and zstd's decoder, compiled here for WebAssembly from
# the upstream sources that scripts/fetch-web-sources.sh takes from Debian's archive (the
# versions Debian 12 ships, as on the desktop). Defines PONDMICE_WEB_SNAPSHOTS when they are
# there.
set(PONDMICE_WEB_SOURCES "" CACHE PATH
    "zlib and zstd sources for the browser build's snapshots (scripts/fetch-web-sources.sh)")
set(PONDMICE_WEB_SNAPSHOTS OFF)
if(NOT PONDMICE_WEB_SOURCES OR NOT EXISTS ${PONDMICE_WEB_SOURCES}/zstd/lib/zstd.h
   OR NOT EXISTS ${PONDMICE_WEB_SOURCES}/zlib/crc32.c)
    message(WARNING "No zlib and zstd sources in '${PONDMICE_WEB_SOURCES}': the dish is built "
                    "without snapshots (make web fetches them)")
    return()
endif()
set(PONDMICE_WEB_SNAPSHOTS ON)

# Only the CRC-32 of zlib.
add_library(pondmice_web_zlib STATIC ${PONDMICE_WEB_SOURCES}/zlib/crc32.c)
target_include_directories(pondmice_web_zlib SYSTEM PUBLIC ${PONDMICE_WEB_SOURCES}/zlib)

# zstd's decoder alone, without the legacy formats: 72 KB of WebAssembly against 410 KB for
# the whole library (measured with Debian's Emscripten, -O2), while a snapshot of the default
# world is only two or three times smaller compressed (some 10 KB against 27 KB). So the page
# writes its snapshots stored (compression 0, which every build reads) and reads compressed
# ones as well.
file(GLOB web_zstd_sources ${PONDMICE_WEB_SOURCES}/zstd/lib/common/*.c
     ${PONDMICE_WEB_SOURCES}/zstd/lib/decompress/*.c)
add_library(pondmice_web_zstd STATIC ${web_zstd_sources})
target_include_directories(pondmice_web_zstd SYSTEM PUBLIC ${PONDMICE_WEB_SOURCES}/zstd/lib)
target_compile_definitions(pondmice_web_zstd PRIVATE ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM=1)
target_compile_definitions(pondmice_web_zstd INTERFACE PONDMICE_SNAPSHOT_DECODER_ONLY)
