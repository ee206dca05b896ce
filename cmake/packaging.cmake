# Installing (cmake --install, any prefix) and the packages (cpack: .deb and
# .rpm). The package identity is the program's: the version, product title,
# identifier and package name of the top-level CMakeLists.txt, and the
# authors, description and front-end location of the manifest, read from it,
# so that the packages and the program name and describe themselves alike.
include(GNUInstallDirs)

function(tamble_identity var constant)
  file(STRINGS ${CMAKE_SOURCE_DIR}/manifest/manifest.h line
       REGEX "^inline constexpr std::string_view ${constant} = \"[^\"]*\";$")
  if(NOT line MATCHES "= \"([^\"]*)\"")
    message(FATAL_ERROR "manifest/manifest.h defines no ${constant}")
  endif()
  set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
tamble_identity(TAMBLE_AUTHORS kAuthors)
tamble_identity(TAMBLE_DESCRIPTION kDescription)
tamble_identity(TAMBLE_FRONT_END_LOCATION kFrontEndLocation)
set(TAMBLE_VERSION_TEXT ${PROJECT_VERSION})

# The launcher finds the program module beside its own file (the link in
# bin/ resolved), so both live in a directory of their own, not in a search
# path of the loader: under libexec/, the place of programs that users start
# through another one. (Under lib/, CPack's .deb would call ldconfig from
# maintainer scripts for the module.)
set(TAMBLE_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/${TAMBLE_PACKAGE_NAME})
install(TARGETS tamble-desktop RUNTIME DESTINATION ${TAMBLE_INSTALL_PROGRAM_DIR})
install(TARGETS tamble-desktop-app LIBRARY DESTINATION ${TAMBLE_INSTALL_PROGRAM_DIR})

set(staged ${CMAKE_BINARY_DIR}/install-staged)
file(RELATIVE_PATH launcher_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${TAMBLE_INSTALL_PROGRAM_DIR}/tamble-desktop)
file(MAKE_DIRECTORY ${staged})
file(CREATE_LINK ${launcher_from_bin} ${staged}/${TAMBLE_PACKAGE_NAME} SYMBOLIC)
install(FILES ${staged}/${TAMBLE_PACKAGE_NAME} DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry, named by the application identifier. The window's
# class and application id are the program's name, hence StartupWMClass;
# the icon goes by the same name. No Categories: the program has none.
set(TAMBLE_DESKTOP_ENTRY ${staged}/${TAMBLE_APP_IDENTIFIER}.desktop)
file(CONFIGURE OUTPUT ${TAMBLE_DESKTOP_ENTRY} @ONLY CONTENT [[
[Desktop Entry]
Type=Application
Name=@TAMBLE_PRODUCT_TITLE@
Comment=@TAMBLE_DESCRIPTION@
Exec=@TAMBLE_PACKAGE_NAME@
Icon=@TAMBLE_PACKAGE_NAME@
StartupWMClass=@TAMBLE_PACKAGE_NAME@
Terminal=false
]])
install(FILES ${TAMBLE_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The manual page, compressed as the system's are.
configure_file(${CMAKE_SOURCE_DIR}/docs/tamble-desktop.1.in ${staged}/${TAMBLE_PACKAGE_NAME}.1 @ONLY)
add_custom_command(OUTPUT ${staged}/${TAMBLE_PACKAGE_NAME}.1.gz
  COMMAND gzip -9 -n -c ${staged}/${TAMBLE_PACKAGE_NAME}.1 > ${staged}/${TAMBLE_PACKAGE_NAME}.1.gz
  DEPENDS ${staged}/${TAMBLE_PACKAGE_NAME}.1 VERBATIM)
add_custom_target(tamble_manual_page ALL DEPENDS ${staged}/${TAMBLE_PACKAGE_NAME}.1.gz)
install(FILES ${staged}/${TAMBLE_PACKAGE_NAME}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The icon files, in the hicolor theme; icons/icon.ico is not installed.
foreach(icon 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png)
  string(REPLACE ":" ";" icon ${icon})
  list(GET icon 0 size)
  list(GET icon 1 file)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${TAMBLE_PACKAGE_NAME}.png)
endforeach()

# --- Packages
set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME ${TAMBLE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${TAMBLE_VERSION_TEXT})
set(CPACK_PACKAGE_VENDOR ${TAMBLE_AUTHORS})
set(CPACK_PACKAGE_CONTACT ${TAMBLE_AUTHORS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${TAMBLE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
# The packages' time stamps: SOURCE_DATE_EPOCH, by default the commit's time.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_options.cmake)
set(CPACK_TAMBLE_SOURCE_DIR ${CMAKE_SOURCE_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAMBLE_AUTHORS})
# The description is the summary line; there is no long description.
# Computed from the binaries, and the certificate store, which no library
# of the chain depends on and without which no page of the site loads.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ca-certificates)
# CPack always writes a section (by default "devel", which this is not);
# "misc" claims nothing.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_SUMMARY ${TAMBLE_DESCRIPTION})
set(CPACK_RPM_PACKAGE_DESCRIPTION ${TAMBLE_DESCRIPTION})
set(CPACK_RPM_PACKAGE_REQUIRES ca-certificates)
# No /usr/lib/.build-id links: the package holds what the install target
# installs and nothing else. CPack writes no epoch of 0 (CPACK_RPM_PACKAGE_EPOCH
# counts as unset then), so the tag is added through its extra definitions.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none\nEpoch: 0")
# The package owns its files and its own directory; the system's and the
# icon theme's directories belong to their own packages.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/libexec /usr/share/applications
    /usr/share/man /usr/share/man/man1 /usr/share/icons /usr/share/icons/hicolor)
foreach(size 32x32 128x128 256x256)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
       /usr/share/icons/hicolor/${size} /usr/share/icons/hicolor/${size}/apps)
endforeach()

include(CPack)
