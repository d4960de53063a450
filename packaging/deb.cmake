# What `make install` and the Debian package (`make deb`, CPack's DEB
# generator) put where. Included from the top-level CMakeLists.txt.
include(GNUInstallDirs)

set(QUORVIX_PACKAGE_MAINTAINER "quorvix-wg developers <quorvix-wg@users.noreply.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
# Relative, so that it follows the prefix: /usr/local/lib/systemd/system for
# `make install`, where systemd looks too, and /usr/lib/systemd/system in
# the package.
set(QUORVIX_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd unit is installed, relative to the prefix unless absolute")

# Debian wants manual pages and changelogs compressed with gzip -9, without a
# name or time stamp in the header (-n), so that builds are reproducible.
set(gzipped)
foreach(file man/quorvix-wg.1 packaging/changelog)
  get_filename_component(name ${file} NAME)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/${name}.gz
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${file} > ${CMAKE_BINARY_DIR}/${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/${file}
    VERBATIM)
  list(APPEND gzipped ${CMAKE_BINARY_DIR}/${name}.gz)
endforeach()
add_custom_target(gzipped_docs ALL DEPENDS ${gzipped})

install(TARGETS quorvix-wg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/quorvix-wg.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/quorvix-wg.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorvix-wg)
install(FILES systemd/quorvix-wg@.service DESTINATION ${QUORVIX_SYSTEMD_UNIT_DIR})
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvix-wg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORVIX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS wireguard-tools)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openresolv | resolvconf")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "client for the Quorvix VPN's WireGuard service
quorvix-wg obtains WireGuard tunnels from the Quorvix VPN provider. It
registers a freshly generated key with a location of the user's account over
the provider's HTTPS API, writes a standard WireGuard configuration file and
can bring the interface up with wg-quick. It later takes the interface down
and deletes the registration again. It also lists the account's locations
and reports whether the provider sees the host connected.

The template unit quorvix-wg@.service connects at boot and disconnects at
shutdown; it is not enabled by default.")
include(CPack)
