# Installing and packaging: `cmake --install` puts the programs, their manual pages (made from
# the help texts at build time), vantor's bash, zsh and fish completion files, and each
# package's copyright file and changelog in the places Debian uses; `cpack -G DEB` in a Release
# build makes two packages, vantor and vantor-devserver, with dependencies computed from the
# binaries. scripts/package.sh builds them; with SOURCE_DATE_EPOCH set (it sets it to the time
# of the last commit) two builds of one commit give the same bytes.
#
# Two packages, because the devserver is a companion for trying vantor, not part of the client:
# a user of the client needs neither it nor what it links (an archive library, an HTTP server).
include(GNUInstallDirs)

set(_docs "${CMAKE_BINARY_DIR}/docs")
add_custom_command(
  OUTPUT "${_docs}/man/vantor.1.gz" "${_docs}/man/vantor-devserver.1.gz"
         "${_docs}/completions/vantor" "${_docs}/completions/_vantor"
         "${_docs}/completions/vantor.fish" "${_docs}/changelog.gz"
  COMMAND "${CMAKE_COMMAND}" "-DVANTOR=$<TARGET_FILE:vantor>"
          "-DDEVSERVER=$<TARGET_FILE:vantor-devserver>" "-DOUT=${_docs}"
          "-DVERSION=${VANTOR_VERSION}" "-DCHANGELOG=${CMAKE_SOURCE_DIR}/CHANGELOG.md"
          -P "${CMAKE_SOURCE_DIR}/cmake/GenerateDocs.cmake"
  DEPENDS vantor vantor-devserver "${CMAKE_SOURCE_DIR}/cmake/GenerateDocs.cmake"
          "${CMAKE_SOURCE_DIR}/CHANGELOG.md"
  COMMENT "Manual pages and completion files from the help texts"
  VERBATIM)
add_custom_target(vantor_docs ALL DEPENDS "${_docs}/man/vantor.1.gz")

# The address only has to be a well-formed one on a real domain name: lintian rejects localhost.
set(VANTOR_MAINTAINER "vantor developers <vantor-dev@example.org>")

# The copyright file in Debian's machine-readable format, its licence text taken from LICENSE
# (the lines after the copyright line; an empty line becomes " .").
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/LICENSE")
file(STRINGS "${CMAKE_SOURCE_DIR}/LICENSE" _license_lines)
set(_license_text "")
set(_past_holder FALSE)
foreach(_line IN LISTS _license_lines)
  if(_past_holder)
    if(_line STREQUAL "")
      string(APPEND _license_text " .\n")
    else()
      string(APPEND _license_text " ${_line}\n")
    endif()
  elseif(_line MATCHES "^Copyright \\(c\\) (.+)$")
    set(_copyright "${CMAKE_MATCH_1}")
    set(_past_holder TRUE)
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" _license_text "${_license_text}")
file(CONFIGURE OUTPUT "${_docs}/copyright" @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vantor
Upstream-Contact: @VANTOR_MAINTAINER@

Files: *
Copyright: @_copyright@
License: Expat
@_license_text@")

install(TARGETS vantor RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT client)
install(FILES "${_docs}/man/vantor.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
        COMPONENT client)
install(FILES "${_docs}/completions/vantor"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions" COMPONENT client)
install(FILES "${_docs}/completions/_vantor"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions" COMPONENT client)
install(FILES "${_docs}/completions/vantor.fish"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d" COMPONENT client)
install(TARGETS vantor-devserver RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
        COMPONENT devserver)
install(FILES "${_docs}/man/vantor-devserver.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
        COMPONENT devserver)
foreach(_package_component vantor:client vantor-devserver:devserver)
  string(REPLACE ":" ";" _pair "${_package_component}")
  list(GET _pair 0 _package)
  list(GET _pair 1 _component)
  install(FILES "${_docs}/copyright" "${_docs}/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package}" COMPONENT ${_component})
  file(CONFIGURE OUTPUT "${_docs}/lintian/${_package}" @ONLY CONTENT
"# A native package's changelog.gz is read as a Debian changelog. Ours is the project's own
# CHANGELOG.md, in Markdown: the packages are made by CPack from the project's build, with no
# Debian source package whose changelog there would be.
@_package@: syntax-error-in-debian-changelog *
")
  install(FILES "${_docs}/lintian/${_package}"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" COMPONENT ${_component})
endforeach()

set(CPACK_PACKAGE_NAME vantor)
set(CPACK_PACKAGE_VENDOR "vantor developers")
set(CPACK_PACKAGE_CONTACT "${VANTOR_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put that one line in front of both packages'
# descriptions. Each description below starts with its own synopsis instead.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client devserver)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Release build carries no debug information (no -g), so the symbol table is all that
# stripping removes and a -dbgsym package would hold nothing a debugger could use; to debug,
# build the same commit as RelWithDebInfo.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME vantor)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION net)
# A description is the synopsis, then the extended description in lines under 80 columns,
# paragraphs parted by an empty line (CPack indents the lines and writes " ." for that line).
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "command-line client of an upload server
vantor talks to an upload server: a web service that keeps uploaded files
for a limited time, hands out links to them, and issues upload forms
through which other people can send files in.

With vantor you upload files and whole directory trees in one request,
list, describe, modify, download and delete uploads, and create, list,
describe, modify and delete upload forms. Settings come from flags,
VANTOR_ environment variables or a configuration file. Completion for
bash, zsh and fish is included.")
set(CPACK_DEBIAN_DEVSERVER_PACKAGE_NAME vantor-devserver)
set(CPACK_DEBIAN_DEVSERVER_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DEVSERVER_DESCRIPTION "loopback upload server for trying vantor
vantor-devserver answers the upload server API that vantor speaks, on a
loopback address: uploads, listings, details, changes, downloads and
upload forms, with the records kept in one folder.

It is meant for trying the client and for tests, not for real use: it has
no TLS and no limits.")
set(CPACK_DEBIAN_DEVSERVER_PACKAGE_SUGGESTS vantor)
include(CPack)
