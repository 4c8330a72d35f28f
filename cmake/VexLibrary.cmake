# libvex as embedders get it: one library `vex` (static, or shared with
# BUILD_SHARED_LIBS) built from the objects of every libvex folder, whose only
# external symbols are the public API; plus its install rules, CMake package
# and pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(CheckLinkerFlag)

file(GLOB VEX_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/vex/*.h)
list(APPEND VEX_PUBLIC_HEADERS ${PROJECT_BINARY_DIR}/include/vex/version.h)

# The public names: C functions Vex*/vex_*, C++ functions Vex* at global scope
# and everything in namespace vex.
set(VEX_PUBLIC_SYMBOL_PATTERNS "Vex*" "vex_*" "_Z[0-9]Vex*" "_Z[0-9][0-9]Vex*"
    "_ZN3vex*" "_ZNK3vex*")

# The shared library's ABI number (its soname, libvex.so.N). The project's
# major version is the movie format's (4), so it cannot say when programs
# built against an older libvex stop working with this one: this number goes
# up whenever a structure or call of the public headers changes incompatibly.
# 5: options, info and frames carry their size.
set(VEX_ABI_VERSION 5)

# Whether the library's only external symbols are the public API.
set(VEX_LIBRARY_CLEAN_SYMBOLS OFF)
if(BUILD_SHARED_LIBS)
  add_library(vex SHARED ${VEX_LIBRARY_OBJECTS})
  set_target_properties(vex PROPERTIES
    VERSION ${VEX_ABI_VERSION}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH} SOVERSION ${VEX_ABI_VERSION})
  # Visibility hides our own internals; the version script also hides what the
  # C++ library's headers force to default visibility (template instances from
  # namespace std), so that the dynamic symbol table is the public API alone.
  set(_map ${CMAKE_CURRENT_BINARY_DIR}/vex.map)
  file(WRITE ${_map} "{\n  global:\n    Vex*;\n    vex_*;\n"
                     "    extern \"C++\" {\n      Vex*;\n      vex::*;\n    };\n"
                     "  local:\n    *;\n};\n")
  check_linker_flag(CXX "-Wl,--version-script=${_map}" VEX_HAVE_VERSION_SCRIPT)
  if(VEX_HAVE_VERSION_SCRIPT)
    target_link_options(vex PRIVATE "-Wl,--version-script=${_map}")
    set_property(TARGET vex APPEND PROPERTY LINK_DEPENDS ${_map})
    set(VEX_LIBRARY_CLEAN_SYMBOLS ON)
  endif()
  target_link_libraries(vex PRIVATE Threads::Threads)
else()
  # Hidden visibility means nothing inside a static archive: a host program
  # defining its own ClockMs would still collide with ours. So the objects are
  # linked into one relocatable object (section groups resolved among
  # themselves) and every global symbol that is not public is made local,
  # which leaves a host's names and ours apart. Without GNU ld and objcopy the
  # archive holds the plain objects.
  set(_prelink OFF)
  # (Windows objects carry no visibility for objcopy to go by.)
  if(VEX_LOCALIZE_STATIC AND CMAKE_OBJCOPY AND CMAKE_LINKER AND NOT CMAKE_INTERPROCEDURAL_OPTIMIZATION AND NOT WIN32)
    execute_process(COMMAND ${CMAKE_LINKER} --help OUTPUT_VARIABLE _ld_help ERROR_QUIET)
    execute_process(COMMAND ${CMAKE_OBJCOPY} --help OUTPUT_VARIABLE _objcopy_help ERROR_QUIET)
    if(_ld_help MATCHES "--force-group-allocation" AND _objcopy_help MATCHES "--localize-hidden")
      set(_prelink ON)
    endif()
  endif()
  if(_prelink)
    set(_obj ${CMAKE_CURRENT_BINARY_DIR}/vex_prelinked${CMAKE_CXX_OUTPUT_EXTENSION})
    set(_keep)
    foreach(p ${VEX_PUBLIC_SYMBOL_PATTERNS})
      list(APPEND _keep "--keep-global-symbol=${p}")
    endforeach()
    add_custom_command(OUTPUT ${_obj}
      COMMAND ${CMAKE_LINKER} -r --force-group-allocation -o ${_obj} ${VEX_LIBRARY_OBJECTS}
      COMMAND ${CMAKE_OBJCOPY} --localize-hidden --wildcard ${_keep} ${_obj}
      DEPENDS ${VEX_LIBRARY_OBJECTS}
      COMMAND_EXPAND_LISTS VERBATIM
      COMMENT "Pre-linking libvex with only its public symbols global")
    set_source_files_properties(${_obj} PROPERTIES GENERATED ON EXTERNAL_OBJECT ON)
    add_library(vex STATIC ${_obj})
    set_target_properties(vex PROPERTIES LINKER_LANGUAGE CXX)
    set(VEX_LIBRARY_CLEAN_SYMBOLS ON)
  else()
    add_library(vex STATIC ${VEX_LIBRARY_OBJECTS})
  endif()
  target_compile_definitions(vex INTERFACE VEX_STATIC)
  # libvex is C++ inside. A C program links with the C compiler, which brings
  # no C++ run-time: the static library names the libraries the C++ compiler
  # adds beyond a C link (libstdc++ and libm with GCC).
  set(VEX_CXX_RUNTIME)
  foreach(l ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
    if(NOT l IN_LIST CMAKE_C_IMPLICIT_LINK_LIBRARIES)
      list(APPEND VEX_CXX_RUNTIME ${l})
    endif()
  endforeach()
  target_link_libraries(vex PRIVATE Threads::Threads ${VEX_CXX_RUNTIME})
endif()
# Windows keeps a DLL's import library (libvex.dll.a) and a static library
# (libvex.a) apart by name, so a shared build there gives both: vex::vex_static
# links libvex into the program.
if(WIN32 AND BUILD_SHARED_LIBS)
  add_library(vex_static STATIC ${VEX_LIBRARY_OBJECTS})
  set_target_properties(vex_static PROPERTIES OUTPUT_NAME vex LINKER_LANGUAGE CXX EXPORT_NAME vex_static)
  target_compile_definitions(vex_static INTERFACE VEX_STATIC)
  target_include_directories(vex_static INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(vex_static PRIVATE Threads::Threads)
  if(VEX_INSTALL)
    install(TARGETS vex_static EXPORT vex-targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endif()
add_library(vex::vex ALIAS vex)
set_target_properties(vex PROPERTIES OUTPUT_NAME vex POSITION_INDEPENDENT_CODE ON EXPORT_NAME vex)
target_sources(vex PUBLIC FILE_SET HEADERS
  BASE_DIRS ${PROJECT_SOURCE_DIR}/include ${PROJECT_BINARY_DIR}/include
  FILES ${VEX_PUBLIC_HEADERS})

if(VEX_INSTALL)
  set(_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/vex)
  install(TARGETS vex EXPORT vex-targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT vex-targets NAMESPACE vex:: DESTINATION ${_cmakedir})
  # BUILD_SHARED_LIBS is empty unless given: the package states the kind
  # built as a plain ON or OFF.
  if(BUILD_SHARED_LIBS)
    set(VEX_CONFIG_SHARED ON)
  else()
    set(VEX_CONFIG_SHARED OFF)
  endif()
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vex-config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/vex-config.cmake INSTALL_DESTINATION ${_cmakedir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vex-config-version.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vex-config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/vex-config-version.cmake
          DESTINATION ${_cmakedir})

  # vex.pc finds everything relative to itself, so the installed tree may be
  # moved. A static libvex is C++ inside: a C program linking it with
  # `pkg-config --static` also needs the C++ runtime.
  set(_pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(VEX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(VEX_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(VEX_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
  else()
    file(RELATIVE_PATH _up /root/${_pcdir} /root)
    string(REGEX REPLACE "/$" "" _up "${_up}")
    set(VEX_PC_PREFIX "\${pcfiledir}/${_up}")
    set(VEX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(VEX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  if(BUILD_SHARED_LIBS)
    set(VEX_PC_CFLAGS "")
    set(VEX_PC_LIBS_PRIVATE "")
  else()
    set(VEX_PC_CFLAGS " -DVEX_STATIC")
    set(VEX_PC_LIBS_PRIVATE "")
    foreach(l ${VEX_CXX_RUNTIME})
      string(APPEND VEX_PC_LIBS_PRIVATE " -l${l}")
    endforeach()
    string(APPEND VEX_PC_LIBS_PRIVATE " ${CMAKE_THREAD_LIBS_INIT}")
    string(STRIP "${VEX_PC_LIBS_PRIVATE}" VEX_PC_LIBS_PRIVATE)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/vex.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vex.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vex.pc DESTINATION ${_pcdir})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vex)
endif()
