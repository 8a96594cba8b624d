# SPDX-License-Identifier: Apache-2.0
# The Debian package: `cpack -G DEB` in a configured build folder (scripts/package-deb.sh does all of
# it from a fresh clone). Its dependencies are worked out by dpkg-shlibdeps from the libraries the
# installed programs link; what they only read or start at run time is named here.

set(ZELVO_HOMEPAGE https://github.com/zelvo/zelvo)
# The desktop test's screenshots are published with each release, beside its .deb.
set(ZELVO_SCREENSHOTS ${ZELVO_HOMEPAGE}/releases/download/v${PROJECT_VERSION})

# What every install carries besides the programs: the AppStream metainfo, the licence and the
# manual pages; the .deb also the Debian documents.
configure_file(${PROJECT_SOURCE_DIR}/data/io.github.zelvo.Zelvo.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/data/io.github.zelvo.Zelvo.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/data/io.github.zelvo.Zelvo.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(zelvo_docdir ${CMAKE_INSTALL_DATADIR}/doc/zelvo)  # the package's name, not the project's
# The copyright file names each part's licence; Debian keeps the Apache-2.0 text itself in
# /usr/share/common-licenses, so the package carries no second copy of LICENSE.
install(FILES ${PROJECT_SOURCE_DIR}/data/package/copyright DESTINATION ${zelvo_docdir})
# The tray menu's About and Help name this copy.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${zelvo_docdir})
# Debian wants the changelog and the manual pages compressed, and reproducibly (no name or time in
# the header). They are made at configure time: `cmake --install` then works after building any
# targets, and gzip output is a few kilobytes. Editing a source configures again.
zelvo_find_program(ZELVO_GZIP gzip gzip)
set(zelvo_docs changelog zelvo.1 tolvane.1)
foreach(doc ${zelvo_docs})
  set(source ${PROJECT_SOURCE_DIR}/data/package/${doc})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND ${ZELVO_GZIP} -9 -n -c ${source} OUTPUT_FILE ${CMAKE_BINARY_DIR}/data/${doc}.gz
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${source} failed (${rc})")
  endif()
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/data/changelog.gz DESTINATION ${zelvo_docdir})
install(FILES ${CMAKE_BINARY_DIR}/data/zelvo.1.gz ${CMAKE_BINARY_DIR}/data/tolvane.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ZELVO_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Read or started at run time, not linked: the US English speech model, the sound server (PulseAudio,
# or PipeWire's), BlueZ for the AirPods.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pocketsphinx-en-us")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, bluez")
# Folders cpack would otherwise list as owned by the package (/usr, /usr/share, …).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
