# Install rules and the Debian package (cpack -G DEB, or scripts/package.sh).
# Included from the top-level CMakeLists.txt after the targets exist.

set(NORVALE_CAPTURE_GROUP norvale-capture)
set(NORVALE_HELPER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/norvale)

# The program and its helper.
install(TARGETS norvale RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS norvale-capture RUNTIME DESTINATION ${NORVALE_HELPER_DIR})

# The menu entry, the metadata and the manual page.
set(NORVALE_APPSTREAM_ID example.norvale.Norvale)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/norvale.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${NORVALE_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(_man ${CMAKE_BINARY_DIR}/packaging/norvale.1.gz)
add_custom_command(OUTPUT ${_man}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/norvale.1 > ${_man}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/norvale.1 VERBATIM)
# The command line's page lives beside its sources.
set(_cli_man ${CMAKE_BINARY_DIR}/packaging/norvale-cli.1.gz)
add_custom_command(OUTPUT ${_cli_man}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/src/cli/norvale-cli.1 > ${_cli_man}
  DEPENDS ${PROJECT_SOURCE_DIR}/src/cli/norvale-cli.1 VERBATIM)

# The hicolor icons, drawn from the program's own icon at build time.
add_executable(norvale_icons ${CMAKE_CURRENT_LIST_DIR}/IconWriter.cpp)
target_compile_options(norvale_icons PRIVATE ${NORVALE_WARNINGS})
target_link_libraries(norvale_icons PRIVATE norvale_ui)
set(_icons ${CMAKE_BINARY_DIR}/packaging/icons)
set(_icon_files)
foreach(size 16 32 48 64 128 256)
  list(APPEND _icon_files ${_icons}/${size}x${size}/apps/norvale.png)
endforeach()
add_custom_command(OUTPUT ${_icon_files}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:norvale_icons> ${_icons}
  DEPENDS norvale_icons VERBATIM)
add_custom_target(norvale_data ALL DEPENDS ${_man} ${_cli_man} ${_icon_files})
install(FILES ${_man} ${_cli_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${_icons}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

# Debian's documentation files (a package without a Debian revision keeps its changelog as
# changelog.gz).
set(_doc ${CMAKE_INSTALL_DATADIR}/doc/norvale)
set(_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${_changelog}
  COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/changelog > ${_changelog}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog VERBATIM)
add_custom_target(norvale_doc ALL DEPENDS ${_changelog})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${_changelog} DESTINATION ${_doc})

# Maintainer scripts: the group, the helper's owner, mode and capabilities.
set(NORVALE_HELPER_PATH /usr/${NORVALE_HELPER_DIR}/norvale-capture)
foreach(script postinst postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${script}.in ${CMAKE_BINARY_DIR}/packaging/debian/${script}
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Norvale)
set(CPACK_PACKAGE_CONTACT "Norvale <support@norvale.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TCP and UDP test bench with packet capture")
set(CPACK_PACKAGE_DESCRIPTION
    "Norvale is a desktop test bench for network and device engineers, with a\n"
    "Chinese user interface: a TCP server, a UDP server and a TCP or UDP client in\n"
    "one window, data sent as text or hexadecimal by hand or on a timer, automatic\n"
    "replies, data displays with counters and export, a system log, and a capture\n"
    "page that lists, filters, shows and records the IP packets of an adapter.\n"
    "Capturing runs through the small helper norvale-capture, the only part that\n"
    "holds the capture capabilities, for the members of the group norvale-capture.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst creates the group (adduser) and sets the capabilities (setcap). Without a CJK font every
# Chinese caption is drawn as boxes, and without Qt's translations its own dialogs are English:
# both are needed to use the window, so they are dependencies, not recommendations.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcap2-bin, fonts-wqy-microhei, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/packaging/debian/postinst ${CMAKE_BINARY_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
