# Writes IN as a byte array into OUT_CPP with a declaration in OUT_H.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT_H}" "#pragma once\n#include <string_view>\nnamespace tamble::embedded {\nextern const std::string_view ${SYMBOL};\n}\n")
file(WRITE "${OUT_CPP}" "#include \"embedded/${SYMBOL}.h\"\nnamespace tamble::embedded {\nnamespace { constexpr char kData[] = {${bytes} '\\0'}; }\nconst std::string_view ${SYMBOL}(kData, ${size});\n}\n")
