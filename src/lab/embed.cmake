# Writes the bytes of IN as a C++ array named by NAME into OUT, so that a program carries
# a file of its own: cmake -DIN=... -DOUT=... -DNAME=... -P embed.cmake
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Made from ${NAME}'s source by src/lab/embed.cmake; not edited by hand.\n"
    "#include <cstddef>\n"
    "extern const unsigned char ${NAME}[] = {${bytes}};\n"
    "extern const std::size_t ${NAME}Size = sizeof ${NAME};\n")
