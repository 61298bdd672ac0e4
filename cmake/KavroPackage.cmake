# Packages made by CPack from the install rules (KavroInstall.cmake):
#   Linux:   `cpack -G DEB` in a build configured with CMAKE_INSTALL_PREFIX=/usr
#            gives libkavrolib1_<version>_<arch>.deb (the shared library),
#            kavro_<version>_<arch>.deb (the tool and its man page) and
#            kavro-dev_<version>_<arch>.deb (headers, the core's static
#            libraries, CMake and pkg-config files).
#   Windows: `cpack -G ZIP` in the cross build gives kavro-<version>-win32.zip,
#            one folder with the DLLs, kavro.exe, the header, the type library
#            (once kavro_ax is built) and README-windows.txt.

set(CPACK_PACKAGE_NAME kavro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the kavro developers")
set(CPACK_PACKAGE_CONTACT "kavro maintainers <maintainers@kavro.example.org>")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kavro-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib tool dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# libkavrolib1: the shared library. Its shlibs file ("libkavrolib 1
# libkavrolib1 (>= version)") and the ldconfig trigger, which makes the
# ldconfig calls CPack would write into postinst and postrm unnecessary
# (they are replaced by scripts that do nothing).
set(CPACK_DEBIAN_LIB_PACKAGE_NAME libkavrolib${KAVROLIB_SOVERSION})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/triggers ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_LIB_DESCRIPTION
"client library for the Kavro instant-messaging protocol
kavrolib (libkavrolib.so.1) gives a host a Kavro session through one entry
point, CreateKavro: log in and out, status, messages with delivery reports,
authorization requests.")

# kavro: the tool (the core linked in statically).
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kavro)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOL_DESCRIPTION
"command-line tool for the Kavro instant-messaging protocol
The kavro tool decodes captures of the protocol, runs a local reference
server, shows a demonstration session of two accounts and is an
interactive chat client (TLS, proxies, DNS SRV).")

# kavro-dev: headers, the core's static libraries, CMake and pkg-config.
set(CPACK_DEBIAN_DEV_PACKAGE_NAME kavro-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libssl-dev (>= 3.0), libicu-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"development files of the Kavro client library
The header kavro_dll.h of kavrolib's CreateKavro ABI, and the protocol
engine as static libraries with its C++ headers (an API that may still
change), with files for CMake (find_package(kavro CONFIG): kavro::kavrolib,
kavro::core) and pkg-config (kavro, kavro-core).")
set(CPACK_COMPONENT_DEV_DEPENDS lib)

# Every Debian package carries its copyright file and changelog.
string(TIMESTAMP KAVRO_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component lib tool dev)
  string(TOUPPER ${component} upper)
  set(pkg ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(docdir ${PROJECT_BINARY_DIR}/packaging/${pkg})
  file(MAKE_DIRECTORY ${docdir})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${docdir}/changelog @ONLY)
  add_custom_command(OUTPUT ${docdir}/changelog.gz
    COMMAND gzip -9 -n -c ${docdir}/changelog > ${docdir}/changelog.gz
    DEPENDS ${docdir}/changelog)
  add_custom_target(kavro_changelog_${component} ALL DEPENDS ${docdir}/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${docdir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pkg} COMPONENT ${component})
endforeach()

include(CPack)
