# Installation as hosts expect it: the header, liblog-1 and libvq-1 under the
# prefix, a CMake package (find_package(vqlog) gives vqlog::log) and a
# pkg-config file (vqlog). Both packages are relocatable.
include(CMakePackageConfigHelpers)

set(VQLOG_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vqlog)

target_include_directories(vqlog_vq PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The installed liblog-1 finds libvq-1 beside it.
set_target_properties(vqlog_log PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS vqlog_log vqlog_vq EXPORT vqlogTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT vqlogTargets NAMESPACE vqlog:: DESTINATION ${VQLOG_CMAKE_DIR})

configure_package_config_file(cmake/vqlogConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/vqlogConfig.cmake
    INSTALL_DESTINATION ${VQLOG_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vqlogConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vqlogConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/vqlogConfigVersion.cmake
    DESTINATION ${VQLOG_CMAKE_DIR})

# The prefix is found from the .pc file's own place, so the package may be
# installed under any prefix.
file(RELATIVE_PATH VQLOG_PC_TO_PREFIX
    /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VQLOG_PC_TO_PREFIX "${VQLOG_PC_TO_PREFIX}")
configure_file(cmake/vqlog.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vqlog.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vqlog.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# A log format for lnav (lnav -i PREFIX/share/vqlog/lnav/vqlog.json).
install(FILES share/lnav/vqlog.json DESTINATION ${CMAKE_INSTALL_DATADIR}/vqlog/lnav)
# An rsyslog configuration that ships the lines with their severities, and
# a logrotate configuration for sites that rotate by time as well.
install(FILES share/rsyslog/vqlog.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/vqlog/rsyslog)
install(FILES share/logrotate/vqlog DESTINATION ${CMAKE_INSTALL_DATADIR}/vqlog/logrotate)
# ThreadSanitizer suppressions for hosts built with -fsanitize=thread
# against the installed library (there is no such sanitizer for MinGW).
if(NOT WIN32)
    install(FILES share/tsan/vqlog.supp DESTINATION ${CMAKE_INSTALL_DATADIR}/vqlog/tsan)
endif()

# The Python module, where Debian's Python finds it under /usr and where
# PYTHONPATH=PREFIX/lib/python3/dist-packages finds it under another prefix;
# it loads the library of its prefix.
if(NOT WIN32)
    install(FILES python/vqlog.py DESTINATION lib/python3/dist-packages)
endif()

# The licence and the changes, beside the other packages' in share/doc.
install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Windows: .def files and .lib import libraries for Microsoft-ABI hosts.
if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/vqlog_import_libs.cmake)
endif()

# Packaging belongs to a build of this project itself, never to one that
# includes it.
if(PROJECT_IS_TOP_LEVEL)
    include(${CMAKE_CURRENT_LIST_DIR}/vqlog_cpack.cmake)
endif()
