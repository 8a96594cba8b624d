# The Debian package: `cpack -G DEB` in a configured build folder (scripts/package-deb.sh does all of
# it from a fresh clone). Its dependencies are worked out by dpkg-shlibdeps from the libraries the
# installed programs link; what they only read or start at run time is named here.

# What the package carries besides the programs: the AppStream metainfo and the Debian documents.
configure_file(${PROJECT_SOURCE_DIR}/data/io.github.zelvo.Zelvo.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/data/io.github.zelvo.Zelvo.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/data/io.github.zelvo.Zelvo.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(zelvo_docdir ${CMAKE_INSTALL_DATADIR}/doc/zelvo)  # the package's name, not the project's
install(FILES ${PROJECT_SOURCE_DIR}/data/package/copyright DESTINATION ${zelvo_docdir})
# The tray menu's About and Help name this copy.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${zelvo_docdir})
# Debian wants the changelog and the manual page compressed, and reproducibly (no name or time in
# the header).
zelvo_find_program(ZELVO_GZIP gzip gzip)
foreach(doc changelog zelvo.1)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/data/${doc}.gz
                     COMMAND ${ZELVO_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/data/package/${doc} > ${CMAKE_BINARY_DIR}/data/${doc}.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/data/package/${doc} VERBATIM)
endforeach()
add_custom_target(zelvo_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/data/changelog.gz ${CMAKE_BINARY_DIR}/data/zelvo.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/data/changelog.gz DESTINATION ${zelvo_docdir})
install(FILES ${CMAKE_BINARY_DIR}/data/zelvo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelvo developers")
set(CPACK_PACKAGE_CONTACT "Zelvo developers <zelvo@users.noreply.github.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "switches AirPods to Transparency when someone calls your name")
set(CPACK_PACKAGE_DESCRIPTION
    "Zelvo listens through the computer's built-in microphone, transcribes speech
on the device and, when a colleague calls one of the user's call phrases,
switches the user's AirPods to Transparency and shows a short notice. A tray
app (Qt 6) with PulseAudio or PipeWire capture, PocketSphinx recognition and
Tolvane, its helper that reads and sets the AirPods' listening mode over BlueZ.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Read or started at run time, not linked: the US English speech model, the sound server (PulseAudio,
# or PipeWire's), BlueZ for the AirPods.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pocketsphinx-en-us")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, bluez")
# Folders cpack would otherwise list as owned by the package (/usr, /usr/share, …).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
