# SPDX-License-Identifier: Apache-2.0
# Runs at install time: writes the launcher and autostart entries with the installed path of
# zelvo (known only then: `cmake --install --prefix` may differ from the configured prefix).
# Expects ZELVO_DATA_DIR, ZELVO_STAGING_DIR, ZELVO_BINDIR and ZELVO_DATADIR.
set(exe "${CMAKE_INSTALL_PREFIX}/${ZELVO_BINDIR}/zelvo")
# The Exec key quotes its argument; inside the quotes ", `, $ and \ are escaped, the escaping
# backslash itself doubled by the string rules, and % is doubled.
string(REPLACE "\\" "\\\\\\\\" quoted "${exe}")
string(REPLACE "\"" "\\\\\"" quoted "${quoted}")
string(REPLACE "`" "\\\\`" quoted "${quoted}")
string(REPLACE "$" "\\\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(ZELVO_EXEC "\"${quoted}\"")

file(MAKE_DIRECTORY "${ZELVO_STAGING_DIR}/applications" "${ZELVO_STAGING_DIR}/autostart")
# The launcher is named by the application's id, as the AppStream metainfo and the desktop's
# application id (Wayland app_id, notifications' desktop-entry) name it; the autostart entry keeps
# the name Zelvo writes into ~/.config/autostart.
configure_file("${ZELVO_DATA_DIR}/io.github.zelvo.Zelvo.desktop.in"
               "${ZELVO_STAGING_DIR}/applications/io.github.zelvo.Zelvo.desktop" @ONLY)
configure_file("${ZELVO_DATA_DIR}/zelvo-autostart.desktop.in" "${ZELVO_STAGING_DIR}/autostart/zelvo.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${ZELVO_DATADIR}/applications" TYPE FILE
     FILES "${ZELVO_STAGING_DIR}/applications/io.github.zelvo.Zelvo.desktop")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${ZELVO_DATADIR}/zelvo/autostart" TYPE FILE
     FILES "${ZELVO_STAGING_DIR}/autostart/zelvo.desktop")
