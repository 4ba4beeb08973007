# Writes OUT with the output of `git describe`, touching it only when the text changes, so
# that a build after a commit carries the new version without rebuilding anything else.
execute_process(COMMAND git describe --always --dirty --tags
                WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR version STREQUAL "")
    set(version "unknown")
endif()
set(text "#include \"lab/version.h\"\nconst char* labVersion() { return \"${version}\"; }\n")
if(EXISTS ${OUT})
    file(READ ${OUT} old)
else()
    set(old "")
endif()
if(NOT old STREQUAL text)
    file(WRITE ${OUT} "${text}")
endif()
