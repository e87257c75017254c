# The host of a project that builds vqlog as part of itself. Its target is
# called `log`, a name that vqlog must leave free, and it has one test of
# its own: vqlog's tests must not join it.
enable_testing()
add_executable(log ${CMAKE_CURRENT_LIST_DIR}/host.c)
target_link_libraries(log PRIVATE vqlog::log)
add_test(NAME consumer_host COMMAND log)
# Installed beside the library when the project installs vqlog too.
if(VQLOG_INSTALL)
    install(TARGETS log)
endif()
