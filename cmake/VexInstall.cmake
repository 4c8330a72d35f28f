# Install rules of the programs and of what a Linux desktop needs to know about
# them: the player, the self-playing demo and the vex tool in bin/, and the
# movie type, the player's menu entry, its icons, the thumbnailer and the
# software-centre description under share/. Everything is relative to the
# prefix, so an installed tree may be moved like the library's.
# (The library, its headers, CMake package and vex.pc: VexLibrary.cmake.)
if(NOT VEX_INSTALL)
  return()
endif()
include(GNUInstallDirs)

set(_linux ${PROJECT_SOURCE_DIR}/packaging/linux)

if(TARGET vexply)
  install(TARGETS vexply RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET vex_cli)
  install(TARGETS vex_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The demo carries its movie behind the player's program image and finds it by
# the player's size, so it cannot be stripped once made (strip drops what
# follows the image, and the size would change). The installed demo is made
# again at install time from a stripped copy of the player, so that it is as
# lean as the other programs; the demo in bin/ of the build keeps its symbols.
# A cross build cannot run its tools at install time: there the demo the build
# made (with the emulator) is installed as it is.
if(TARGET vexply_demo AND CMAKE_CROSSCOMPILING)
  if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(_built_demo ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/vexply-demo${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(_built_demo ${PROJECT_BINARY_DIR}/demo/vexply-demo${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  install(PROGRAMS ${_built_demo} DESTINATION ${CMAKE_INSTALL_BINDIR})
elseif(TARGET vexply_demo AND TARGET vex_cli AND TARGET vexply)
  set(_movie ${PROJECT_BINARY_DIR}/demo/demo.vxl)
  set(_stage ${PROJECT_BINARY_DIR}/install-demo)
  install(CODE "
    set(_stage \"${_stage}\")
    file(MAKE_DIRECTORY \"\${_stage}\")
    set(_player \"$<TARGET_FILE:vexply>\")
    if(NOT \"${CMAKE_STRIP}\" STREQUAL \"\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note -o \"\${_stage}/vexply\" \"$<TARGET_FILE:vexply>\"
                      RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR \"Could not strip a copy of the player for the demo\")
      endif()
      set(_player \"\${_stage}/vexply\")
    endif()
    execute_process(COMMAND \"$<TARGET_FILE:vex_cli>\" selfplay --force \"\${_player}\" \"${_movie}\"
                            -o \"\${_stage}/vexply-demo\"
                    RESULT_VARIABLE _rc OUTPUT_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"vex selfplay could not make the demo to install\")
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" TYPE PROGRAM
         FILES \"\${_stage}/vexply-demo\")
  ")
endif()

# Desktop integration: only where the desktop follows the freedesktop.org
# conventions (never in the Windows zip), and only for the programs that were
# built.
if(UNIX AND NOT APPLE AND NOT EMSCRIPTEN)
  set(VEX_APP_ID org.vexilo.vexply)
  if(TARGET vexply)
    install(FILES ${_linux}/${VEX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${_linux}/${VEX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    # The application's icon, which the movie type (vexilo.xml) names too.
    install(FILES ${_linux}/icons/vexilo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME ${VEX_APP_ID}.svg)
    # The PNG sizes are made from the SVG: rsvg-convert -w N -h N vexilo.svg -o vexilo-N.png
    file(GLOB _pngs ${_linux}/icons/vexilo-*.png)
    foreach(_png ${_pngs})
      string(REGEX REPLACE ".*vexilo-([0-9]+)\\.png$" "\\1" _n ${_png})
      install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_n}x${_n}/apps
              RENAME ${VEX_APP_ID}.png)
    endforeach()
  endif()
  if(TARGET vexply OR TARGET vex_cli)
    install(FILES ${_linux}/vexilo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
  endif()
  if(TARGET vex_cli)
    install(FILES ${_linux}/vexilo.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
  endif()
  if(TARGET vexply_demo)
    install(FILES ${_linux}/vexply-demo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()
