# Writes OUTPUT, a C++ source holding INPUT's bytes as NS::STEM and NS::STEM_size.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\nnamespace ${NS} {\nextern const unsigned char ${STEM}[];\nextern const unsigned long ${STEM}_size;\nconst unsigned char ${STEM}[] = {\n${bytes}0};\nconst unsigned long ${STEM}_size = ${size};\n}\n")
