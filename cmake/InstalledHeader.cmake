# cmake -DIN=<header> -DOUT=<copy> -DFOLDERS=<installed folders, |-separated> -P InstalledHeader.cmake
# The installed copy of a header: the project's own includes ("jtag/jtag.h",
# reached from the source root in the tree) become <orvex-t7p/jtag/jtag.h>,
# so a caller needs only <prefix>/include on its include path and its own
# headers of the same names cannot be taken for the library's.
file(READ ${IN} text)
string(REGEX REPLACE "(#[ \t]*include[ \t]*)\"((${FOLDERS})/[A-Za-z0-9_]+\\.h)\"" "\\1<orvex-t7p/\\2>" text "${text}")
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
