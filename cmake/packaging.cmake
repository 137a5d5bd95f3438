# Installation layout and the Debian package (`make package`).
# The host and the sidecar lie side by side in one private folder, because the host
# looks for "api" beside its own canonical executable; /usr/bin holds a link to it.
include(GNUInstallDirs)
set(LARKSPIRE_LIBEXEC ${CMAKE_INSTALL_LIBDIR}/larkspire-pro)

install(TARGETS larkspire-pro api RUNTIME DESTINATION ${LARKSPIRE_LIBEXEC})
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ../${LARKSPIRE_LIBEXEC}/larkspire-pro
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/larkspire-pro\" SYMBOLIC)")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/larkspire-pro.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(icon 32x32 128x128)
  install(FILES ${CMAKE_SOURCE_DIR}/host/icons/${icon}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon}/apps RENAME larkspire-pro.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/host/icons/128x128@2x.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME larkspire-pro.png)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/larkspire-pro)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${doc_dir})
# Debian wants the changelog and the manual page compressed, reproducibly (gzip -n).
foreach(doc changelog larkspire-pro.1)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND gzip -n -9 -c ${CMAKE_SOURCE_DIR}/packaging/${doc} > ${CMAKE_BINARY_DIR}/packaging/${doc}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${doc})
endforeach()
add_custom_target(packaging_docs ALL DEPENDS
  ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${CMAKE_BINARY_DIR}/packaging/larkspire-pro.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${doc_dir})
install(FILES ${CMAKE_BINARY_DIR}/packaging/larkspire-pro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME larkspire-pro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Larkspire Pro developers <dev@larkspire.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local, searchable archive of your mail")
set(CPACK_PACKAGE_DESCRIPTION "Larkspire Pro keeps a local, searchable archive of your mail.\nA desktop window shows the archive; a local server imports, stores and\nsearches the messages and their attachments.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The text inside PDF attachments is read by pdftotext inside bubblewrap; without them PDFs
# are not searched. Roboto and Inter are fonts of the page's font stacks: without them the
# window looks up every other family of the stacks first and shows the archive later.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "xdg-utils, bubblewrap, poppler-utils, fonts-roboto-unhinted, fonts-inter")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
