# Writes OUT, a C++ source with the text of each file of WEB_DIR's FILES (names separated by
# ","), for studio/web_files.h. Run at build time: cmake -DWEB_DIR=... -DFILES=... -DOUT=... -P
string(REPLACE "," ";" names "${FILES}")
set(text "// Made by studio/embed.cmake from studio/web/: edit those files instead.\n")
string(APPEND text "#include \"studio/web_files.h\"\n\nnamespace studio {\n\n")
string(APPEND text "std::string_view web_file(std::string_view name) {\n")
foreach(name IN LISTS names)
  file(READ "${WEB_DIR}/${name}" content)
  string(APPEND text "    if (name == \"${name}\") {\n        return R\"kavuni_web(${content})kavuni_web\";\n    }\n")
endforeach()
string(APPEND text "    return {};\n}\n\n}  // namespace studio\n")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
