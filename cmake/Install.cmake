# Installing and packaging: `cmake --install` puts the programs, their manual pages (made from
# the help texts at build time) and vantor's bash, zsh and fish completion files in the places
# Debian uses; `cpack -G DEB` in a Release build makes two packages, vantor and vantor-devserver,
# with dependencies computed from the binaries.
#
# Two packages, because the devserver is a companion for trying vantor, not part of the client:
# a user of the client needs neither it nor what it links (an archive library, an HTTP server).
include(GNUInstallDirs)

set(_docs "${CMAKE_BINARY_DIR}/docs")
add_custom_command(
  OUTPUT "${_docs}/man/vantor.1.gz" "${_docs}/man/vantor-devserver.1.gz"
         "${_docs}/completions/vantor" "${_docs}/completions/_vantor"
         "${_docs}/completions/vantor.fish"
  COMMAND "${CMAKE_COMMAND}" "-DVANTOR=$<TARGET_FILE:vantor>"
          "-DDEVSERVER=$<TARGET_FILE:vantor-devserver>" "-DOUT=${_docs}"
          "-DVERSION=${VANTOR_VERSION}" -P "${CMAKE_SOURCE_DIR}/cmake/GenerateDocs.cmake"
  DEPENDS vantor vantor-devserver "${CMAKE_SOURCE_DIR}/cmake/GenerateDocs.cmake"
  COMMENT "Manual pages and completion files from the help texts"
  VERBATIM)
add_custom_target(vantor_docs ALL DEPENDS "${_docs}/man/vantor.1.gz")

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

set(CPACK_PACKAGE_NAME vantor)
set(CPACK_PACKAGE_VENDOR "vantor developers")
set(CPACK_PACKAGE_CONTACT "vantor developers <vantor@localhost>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of an upload server")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client devserver)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME vantor)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION net)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
  "command-line client of an upload server\n"
  "vantor uploads files and directory trees to an upload server, lists, describes, modifies,\n"
  "downloads and deletes uploads, and manages upload forms. Shell completion for bash, zsh\n"
  "and fish is included.")
set(CPACK_DEBIAN_DEVSERVER_PACKAGE_NAME vantor-devserver)
set(CPACK_DEBIAN_DEVSERVER_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_DEVSERVER_DESCRIPTION
  "small loopback upload server for trying vantor\n"
  "vantor-devserver answers vantor's API on a loopback address, for trying the client and\n"
  "for tests. It is not a server for real use.")
set(CPACK_DEBIAN_DEVSERVER_PACKAGE_SUGGESTS vantor)
include(CPack)
