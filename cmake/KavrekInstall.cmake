# Installation and packages. `cmake --install` puts the programs and their manual pages where
# GNUInstallDirs says on Linux (bin/, share/man/man1/, the README and the licence in
# share/doc/kavrek/); a Windows build puts its programs, the README for Windows users
# (docs/README-windows.txt) and the licence at the top of the prefix, as README.txt and
# LICENSE.txt. CPack makes a Debian package from a Linux build and a ZIP from a Windows build;
# ./scripts/package joins the two Windows builds in one ZIP (win32/, win64/).
if(NOT CMAKE_INSTALL_DOCDIR)
  set(CMAKE_INSTALL_DOCDIR "share/doc/kavrek" CACHE PATH "Documentation (DATAROOTDIR/doc/kavrek)")
endif()
include(GNUInstallDirs)

set(kavrek_programs)
foreach(program kavrek kavrek-pack)
  if(TARGET ${program})
    list(APPEND kavrek_programs ${program})
  endif()
endforeach()

if(WIN32)
  install(TARGETS ${kavrek_programs} RUNTIME DESTINATION . COMPONENT programs)
  # The README for Windows users and the licence, with Windows line ends and names Windows opens.
  configure_file(${PROJECT_SOURCE_DIR}/docs/README-windows.txt ${CMAKE_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION . COMPONENT documents)
else()
  install(TARGETS ${kavrek_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  # Manual pages are installed compressed, as Debian keeps them.
  find_program(KAVREK_GZIP gzip)
  set(kavrek_manpages)
  foreach(page kavrek.1 kavrek-pack.1)
    if(KAVREK_GZIP)
      add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${KAVREK_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} VERBATIM)
      list(APPEND kavrek_manpages ${CMAKE_BINARY_DIR}/man/${page}.gz)
    else()
      list(APPEND kavrek_manpages ${PROJECT_SOURCE_DIR}/man/${page})
    endif()
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${kavrek_manpages})
  install(FILES ${kavrek_manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT documents)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright COMPONENT documents)
endif()

set(CPACK_PACKAGE_NAME kavrek)
set(CPACK_PACKAGE_VENDOR "Kavrek developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack and make ZIP archives whose member names are encrypted")
set(CPACK_PACKAGE_DESCRIPTION "kavrek unpacks ZIP archives of WinZip AES members whose readable names are\n\
kept in an encrypted extra field (0x9909), split sets and ZIP64 included;\n\
kavrek-pack makes such archives.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "kavrek-${PROJECT_VERSION}-windows")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kavrek developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The dependencies are read from the programs as linked (zlib, and whatever else they link).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
