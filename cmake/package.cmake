# The Debian package: what `cmake --install` puts where, and how CPack makes
# build/kavuni_<version>_amd64.deb of it (scripts/package runs both).
#
#   /usr/bin/                 the programs
#   /usr/lib/kavuni/          modules the programs load on demand (kavuni_add_module)
#   /usr/share/kavuni/        the shipped package: screens, pictures, starter database and archive
#   /usr/share/kavuni/sample/ the sample book's content tree and printable pages
#   /usr/share/applications, metainfo, icons, man/man1, doc/kavuni
#
# The fonts stay in their Debian packages (Depends below); the programs read them in place.
include(GNUInstallDirs)

set(KAVUNI_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
set(KAVUNI_APP_ID org.kavuni.Books)
set(KAVUNI_PROGRAMS kavuni kavuni-targets kavuni-publish kavuni-content-server kavuni-print-pages)
# Where a module loaded on demand goes: beside the programs in the build folder (so the build
# runs as it is), in lib/kavuni when installed. A program looks beside itself first, then in
# ../lib/kavuni (engine::Paths::module_dir).
set(KAVUNI_MODULE_DESTINATION ${CMAKE_INSTALL_LIBDIR}/kavuni)
if(CMAKE_INSTALL_LIBDIR MATCHES "/")  # Debian's multiarch lib/x86_64-linux-gnu: modules are ours
  set(KAVUNI_MODULE_DESTINATION lib/kavuni)
endif()
function(kavuni_add_module target)
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} PREFIX "")
  install(TARGETS ${target} LIBRARY DESTINATION ${KAVUNI_MODULE_DESTINATION})
endfunction()
kavuni_add_module(kavuni_capture)  # video I/O, opened when a camera source first opens
# CPack calls ldconfig for any shared object under /usr/lib, though the module is opened by
# path and no program links it: the call is harmless, and the override says why it is there.
install(FILES ${KAVUNI_PACKAGING}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME kavuni)

install(TARGETS ${KAVUNI_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A build folder made before the fonts were read in place may still hold copies: never ship them.
install(DIRECTORY ${CMAKE_BINARY_DIR}/package/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kavuni
        PATTERN ".copied" EXCLUDE PATTERN "fonts" EXCLUDE)
install(DIRECTORY ${CMAKE_BINARY_DIR}/sample/content DESTINATION ${CMAKE_INSTALL_DATADIR}/kavuni/sample)
install(FILES ${CMAKE_BINARY_DIR}/sample/kavuni-sample-pages.pdf DESTINATION ${CMAKE_INSTALL_DATADIR}/kavuni/sample)

# Desktop entry, AppStream metainfo and the icon at the sizes menus and software centres ask for.
install(FILES ${KAVUNI_PACKAGING}/${KAVUNI_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KAVUNI_PACKAGING}/${KAVUNI_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${KAVUNI_PACKAGING}/icons/${KAVUNI_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
set(packaging_files)
foreach(px 48 128 256)
  set(png ${packaging_out}/icons/${px}x${px}/${KAVUNI_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/icons/${px}x${px}
    COMMAND ${RSVG_CONVERT} -w ${px} -h ${px} ${KAVUNI_PACKAGING}/icons/${KAVUNI_APP_ID}.svg -o ${png}
    DEPENDS ${KAVUNI_PACKAGING}/icons/${KAVUNI_APP_ID}.svg VERBATIM)
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${px}x${px}/apps)
  list(APPEND packaging_files ${png})
endforeach()

# Man pages made from the programs' own --help and --version, so they cannot drift apart.
set(man_name_kavuni "learn the Kavuni language from printed picture books")
set(man_name_kavuni-targets "build and check the target databases of printed pages")
set(man_name_kavuni-publish "turn a book source folder into a book server's content tree")
set(man_name_kavuni-content-server "serve a content tree as a book server over HTTP")
set(man_name_kavuni-print-pages "put a book's printed pages into one PDF to print")
foreach(program ${KAVUNI_PROGRAMS})
  set(man ${packaging_out}/man/${program}.1)
  add_custom_command(OUTPUT ${man}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/man
    COMMAND ${HELP2MAN} --no-info --section 1 --name "${man_name_${program}}" --output ${man}
            $<TARGET_FILE:${program}>
    COMMAND ${GZIP} -9nf ${man}
    DEPENDS ${program} VERBATIM)
  install(FILES ${man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  list(APPEND packaging_files ${man}.gz)
endforeach()

# A native package's changelog and its copyright, compressed without a time stamp.
add_custom_command(OUTPUT ${packaging_out}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}
  COMMAND ${GZIP} -9nc ${KAVUNI_PACKAGING}/changelog > ${packaging_out}/changelog.gz
  DEPENDS ${KAVUNI_PACKAGING}/changelog)
list(APPEND packaging_files ${packaging_out}/changelog.gz)
install(FILES ${packaging_out}/changelog.gz ${KAVUNI_PACKAGING}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Nobody installs a sanitizer's build: its trees make the package's files only when asked.
set(packaging_all ALL)
if(KAVUNI_SANITIZE OR KAVUNI_TSAN)
  set(packaging_all "")
endif()
add_custom_target(kavuni_packaging ${packaging_all} DEPENDS ${packaging_files})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavuni)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_VENDOR "Kavuni Books developers")
set(CPACK_PACKAGE_CONTACT "Kavuni Books developers <packages@kavuni.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "learn the Kavuni language from printed picture books")
set(CPACK_PACKAGE_DESCRIPTION
    "Children learn the Kavuni language from printed picture books: the app\n"
    "downloads a book from the school's book server, recognises its printed\n"
    "pages through the camera and plays each word a child taps. An audio guide\n"
    "and word cards go through a unit's words. The package includes the tools\n"
    "that publish books for a book server, a development book server and a\n"
    "sample book with invented sample words.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://kavuni.example/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-sil-andika, fonts-material-design-icons-iconfont")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The package built, unpacked and run, from the release build only (a sanitizer build is not
# what anyone installs).
if(NOT KAVUNI_SANITIZE AND NOT KAVUNI_TSAN)
  add_test(NAME unpacked_package COMMAND ${KAVUNI_PACKAGING}/tests/unpacked_package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(unpacked_package PROPERTIES TIMEOUT 300 LABELS process COST 15)
endif()
