# What `cmake --install` puts where, and the CMake and pkg-config packages.
#
# Linux (prefix/...):
#   lib/libkavrolib.so.1            kavrolib, the CreateKavro ABI (stable)
#   include/kavro/kavro_dll.h       its header
#   lib/libkavro_*.a                the core as static libraries (kavro::core)
#   include/kavro/core/...          the engine's public headers (not yet stable)
#   lib/cmake/kavro/                find_package(kavro CONFIG)
#   lib/pkgconfig/kavro.pc          pkg-config: kavrolib
#   lib/pkgconfig/kavro-core.pc     pkg-config: the core
#   bin/kavro, share/man/man1/kavro.1.gz
# Windows (the zip, one flat folder): kavrolib.dll, kavro.exe, kavro_dll.h,
#   kavro_ax.dll and its type library once that target exists, README-windows.txt.
#
# Components: "lib" (the shared library a built host needs), "tool" (the
# kavro tool and its man page) and "dev" (what builds a host).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KAVRO_INCLUDE_SUBDIR kavro)

if(WIN32)
  install(TARGETS kavrolib RUNTIME DESTINATION . COMPONENT lib)
  install(FILES ${PROJECT_SOURCE_DIR}/lib/kavro_dll.h DESTINATION . COMPONENT dev)
  if(TARGET kavro)
    install(TARGETS kavro RUNTIME DESTINATION . COMPONENT tool)
  endif()
  if(TARGET kavro_ax)
    install(TARGETS kavro_ax RUNTIME DESTINATION . COMPONENT lib)
    # The type library as a file beside the DLL (it is also embedded in it):
    # the file the target names in its KAVRO_TYPELIB property, else every
    # .tlb its build folder holds at install time.
    get_target_property(kavro_ax_tlb kavro_ax KAVRO_TYPELIB)
    if(kavro_ax_tlb)
      install(FILES ${kavro_ax_tlb} DESTINATION . COMPONENT dev)
    else()
      get_target_property(kavro_ax_dir kavro_ax BINARY_DIR)
      install(CODE "
        file(GLOB kavro_tlbs \"${kavro_ax_dir}/*.tlb\")
        if(kavro_tlbs)
          file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}\" TYPE FILE FILES \${kavro_tlbs})
        endif()
      " COMPONENT dev)
    endif()
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
                ${PROJECT_SOURCE_DIR}/samples/host_win32.cpp
          DESTINATION . COMPONENT dev)
  return()
endif()

# --- kavrolib -------------------------------------------------------------

set_target_properties(kavrolib PROPERTIES
  VERSION ${KAVROLIB_SOVERSION}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
  SOVERSION ${KAVROLIB_SOVERSION})
target_include_directories(kavrolib INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${KAVRO_INCLUDE_SUBDIR}>)
set_target_properties(kavrolib PROPERTIES EXPORT_NAME kavrolib)
install(TARGETS kavrolib EXPORT kavroTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/lib/kavro_dll.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${KAVRO_INCLUDE_SUBDIR} COMPONENT dev)

# --- the core -------------------------------------------------------------
# The static libraries of the core, each exported as kavro::core_<part>,
# and kavro::core, the whole engine with everything it needs.

set(kavro_core_parts kavro_core kavro_net kavro_logger kavro_model kavro_engine)
foreach(part ${kavro_core_parts})
  string(REPLACE "kavro_" "" short ${part})
  if(short STREQUAL "core")
    set(short base)
  endif()
  set_target_properties(${part} PROPERTIES EXPORT_NAME core_${short})
endforeach()
add_library(kavro_core_package INTERFACE)
target_link_libraries(kavro_core_package INTERFACE kavro_engine)
set_target_properties(kavro_core_package PROPERTIES EXPORT_NAME core)
install(TARGETS ${kavro_core_parts} kavro_core_package EXPORT kavroTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${KAVRO_INCLUDE_SUBDIR})
# A stripped install (`cmake --install --strip`, CPack) strips only
# executables and shared objects; the static libraries lose their debug
# information here.
foreach(part ${kavro_core_parts})
  if(CMAKE_STRIP)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${part}>\")
      endif()
    " COMPONENT dev)
  endif()
endforeach()

# The public headers: the engine's header and the UTF-8/UTF-16 converter,
# with every project header they include, found by the compiler so that the
# set follows the includes. Each keeps its path below include/kavro, so that
# `#include "core/engine/u_kavro_proto.h"` works as it does in this tree.
set(kavro_public_roots core/engine/u_kavro_proto.h core/net/socket_transport.h core/wire/utf.h)
set(kavro_public_headers "")
foreach(root ${kavro_public_roots})
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -I. -MM -MT x -x c++ ${root}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE deps RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot list the headers ${root} includes: ${err}")
  endif()
  string(REGEX REPLACE "^x:|\\\\\n" " " deps "${deps}")
  separate_arguments(deps UNIX_COMMAND "${deps}")
  foreach(h ${deps})
    if(h MATCHES "^core/.*\\.h$")
      list(APPEND kavro_public_headers ${h})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES kavro_public_headers)
list(SORT kavro_public_headers)
foreach(h ${kavro_public_headers})
  # A new include in one of them changes the set: configure again then.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${h})
  get_filename_component(dir ${h} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${h}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${KAVRO_INCLUDE_SUBDIR}/${dir} COMPONENT dev)
endforeach()

# --- CMake package ----------------------------------------------------------

set(KAVRO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kavro)
install(EXPORT kavroTargets NAMESPACE kavro:: DESTINATION ${KAVRO_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kavroConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kavroConfig.cmake INSTALL_DESTINATION ${KAVRO_CMAKE_DIR})
# 0.x: a new minor version may change the C++ engine API.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kavroConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kavroConfig.cmake ${PROJECT_BINARY_DIR}/kavroConfigVersion.cmake
        DESTINATION ${KAVRO_CMAKE_DIR} COMPONENT dev)

# --- pkg-config -------------------------------------------------------------
# Written at install time so that the prefix is the one installed into
# (`cmake --install --prefix DIR` included).

foreach(pc kavro kavro-core)
  install(CODE "
    set(KAVRO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(KAVRO_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(KAVRO_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}/${KAVRO_INCLUDE_SUBDIR}\")
    set(KAVRO_PC_VERSION \"${PROJECT_VERSION}\")
    set(KAVRO_PC_DL_LIBS \"${CMAKE_DL_LIBS}\")
    # One folder per destination: installs into two prefixes may run at once.
    string(MD5 kavro_pc_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(kavro_pc_dir \"${PROJECT_BINARY_DIR}/pkgconfig/\${kavro_pc_dir}\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in\" \"\${kavro_pc_dir}/${pc}.pc\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
         TYPE FILE FILES \"\${kavro_pc_dir}/${pc}.pc\")
  " COMPONENT dev)
endforeach()

# --- the tool and its man page ---------------------------------------------

if(TARGET kavro)
  install(TARGETS kavro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()
if(TARGET kavro_man_page)
  install(FILES ${KAVRO_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
endif()
