# SPDX-License-Identifier: Apache-2.0
# Installs the build into a fresh prefix (with a space and a $ in it, which the launcher entry must
# quote) and checks what a desktop needs: the two programs, the launcher and autostart entries
# pointing at the installed zelvo, the icon, the metainfo, both manual pages and the licences. Run with -DBUILD_DIR=... -DWORK_DIR=...
set(prefix "${WORK_DIR}/install root $HOME")
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}): ${err}")
endif()
set(launcher share/applications/io.github.zelvo.Zelvo.desktop)
foreach(f bin/zelvo libexec/zelvo/tolvane ${launcher}
          share/zelvo/autostart/zelvo.desktop share/icons/hicolor/scalable/apps/zelvo.svg
          share/zelvo/models/melspectrogram.onnx share/zelvo/models/embedding_model.onnx
          share/metainfo/io.github.zelvo.Zelvo.metainfo.xml share/man/man1/zelvo.1.gz
          share/man/man1/tolvane.1.gz share/doc/zelvo/copyright share/doc/zelvo/changelog.gz)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "missing ${f}")
  endif()
endforeach()
foreach(f bin/zelvo libexec/zelvo/tolvane)
  execute_process(COMMAND test -x "${prefix}/${f}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${f} is not executable")
  endif()
endforeach()
# Exec quotes the path; inside the quotes $ is escaped as \\$ (the string rule doubles the backslash).
set(expected "Exec=\"${WORK_DIR}/install root \\\\$HOME/bin/zelvo\"")
foreach(f ${launcher} share/zelvo/autostart/zelvo.desktop)
  file(STRINGS "${prefix}/${f}" lines REGEX "^Exec=")
  if(NOT lines STREQUAL expected)
    message(FATAL_ERROR "${f}: ${lines}, expected ${expected}")
  endif()
  file(STRINGS "${prefix}/${f}" icon REGEX "^Icon=")
  if(NOT icon STREQUAL "Icon=zelvo")
    message(FATAL_ERROR "${f}: ${icon}")
  endif()
endforeach()
file(STRINGS "${prefix}/share/zelvo/autostart/zelvo.desktop" hidden REGEX "^NoDisplay=true$")
if(NOT hidden)
  message(FATAL_ERROR "the autostart entry must not show in menus")
endif()
# Both entries must be valid desktop entries, or menus and session managers skip them.
find_program(desktop_file_validate desktop-file-validate)
if(NOT desktop_file_validate)
  message(FATAL_ERROR "desktop-file-validate is missing: run scripts/install-deps.sh --test")
endif()
foreach(f ${launcher} share/zelvo/autostart/zelvo.desktop)
  execute_process(COMMAND ${desktop_file_validate} "${prefix}/${f}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR out MATCHES "error:")
    message(FATAL_ERROR "${f} does not validate: ${out}${err}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
