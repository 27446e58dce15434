# The Linux package: a .deb made by CPack that installs the launcher and a
# desktop entry declaring the orvik-p2p URL scheme, so that opening a share
# link starts the program with the link as its first argument. Included by the
# root CMakeLists after every area; does nothing without the program target.
if(TARGET orvik_launcher)
  include(GNUInstallDirs)
  install(TARGETS orvik_launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT launcher)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/orvik-launcher.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT launcher)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME orvik-launcher)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # Only the launcher's own files, whatever else the tree may install.
  set(CPACK_COMPONENTS_ALL launcher)
  set(CPACK_DEB_COMPONENT_INSTALL OFF)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};launcher;/")
  # The .deb format requires a maintainer field.
  set(CPACK_PACKAGE_CONTACT "Orvik launcher developers <orvik-launcher@localhost>")
  # What `apt show` says: the summary, then the description below it (CPack
  # puts the summary first). Section games: the program is a game launcher
  # whose work is a game's mods folder; its peer node serves that, it is no
  # general network tool.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "share a game's mods folder through links that carry every file's SHA-256")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
Orvik launcher hands a game's mods folder to players. The keeper of the
folder types its path and gets an orvik-p2p:// share link that lists every
file with its path, size and SHA-256 digest. A player pastes such a link and
a destination folder; the launcher copies each listed file, verifies its
SHA-256 digest, deletes copies that do not match and reports its progress.
.
Beside that it runs a local libp2p peer node (TCP, Noise, Yamux, gossipsub,
mDNS) whose log shows in its window. The window's texts are in Brazilian
Portuguese.]])
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
  # Depends: worked out from the libraries the program links (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_STRIP_FILES ON)
  include(CPack)

  # Builds the .deb into a scratch folder and checks what it holds, its fields
  # and that it unpacks into a root of its own.
  add_test(NAME packaging_deb
    COMMAND ${CMAKE_SOURCE_DIR}/packaging/check-deb.sh ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
  set_tests_properties(packaging_deb PROPERTIES TIMEOUT 300 LABELS package)
endif()
