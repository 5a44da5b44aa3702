# Writes OUTPUT, a C++ source that defines batch::NAME as the bytes of INPUT
# and batch::NAMESize as their count: an array, since a string literal
# past 64 KiB draws a warning. Run as:
# cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# 16 bytes to a line of the source.
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
     "// Made from ${INPUT} at build time.\n#include <cstddef>\n\nnamespace batch {\n\n"
     "extern const unsigned char ${NAME}[];\nextern const std::size_t ${NAME}Size;\n\n"
     "const unsigned char ${NAME}[] = {\n    ${bytes}\n};\nconst std::size_t ${NAME}Size = ${size};\n\n"
     "}  // namespace batch\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
