# Packages of the installed files: a Debian package (cpack --preset deb, from
# a build whose prefix is /usr) and a ZIP of the Windows build (cpack
# --preset windows). Both hold what the install rules install.
set(CPACK_PACKAGE_NAME vqlog)
set(CPACK_PACKAGE_VENDOR "the liblog-1 authors")
set(CPACK_PACKAGE_CONTACT "the liblog-1 authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "printf-style logging to the console and a rotated log file (liblog-1)")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
    # The C and C++ runtimes the libraries link, as dpkg-shlibdeps finds
    # them. CPack adds the ldconfig calls for the shared libraries itself.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
