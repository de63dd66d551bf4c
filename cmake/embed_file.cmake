# Writes one asset as a byte array so that any content (quotes, NUL, non-UTF-8) survives.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Generated from ${IN}\n#include <string_view>\nnamespace {\nconst unsigned char data[] = {\n${bytes}0};\n}\nnamespace velkor::assets {\nstd::string_view ${IDENT}() { return {reinterpret_cast<const char*>(data), ${size}}; }\n}\n")
