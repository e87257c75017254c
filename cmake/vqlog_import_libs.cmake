# Windows: import libraries for Microsoft's linker. Each DLL gets a module
# definition file (.def) naming its exports and a .lib made from it in the
# short import format that link.exe and lld-link read; both are installed
# beside the MinGW import library (.dll.a).
#
# The .def files are derived from the lists the exports already have:
# liblog-1's from the version script of the Linux build, libvq-1's from the
# declarations its header marks with VQ_API. tests/msvc checks both against
# the DLLs' export tables.
find_program(VQLOG_DLLTOOL NAMES llvm-dlltool ${VQLOG_MINGW_TRIPLET}-dlltool x86_64-w64-mingw32-dlltool
    DOC "dlltool that makes the .lib import libraries from the .def files")
if(NOT VQLOG_DLLTOOL)
    message(FATAL_ERROR "No dlltool found for the .lib import libraries (install llvm)")
endif()

# Writes <dll basename>.def with the given export names and adds the rule
# that makes the .lib from it.
function(vqlog_import_library target dll_name)
    get_filename_component(base ${dll_name} NAME_WE)
    set(def ${CMAKE_BINARY_DIR}/${base}.def)
    set(lib ${CMAKE_BINARY_DIR}/${base}.lib)
    list(SORT ARGN)
    list(JOIN ARGN "\n    " exports)
    file(CONFIGURE OUTPUT ${def} CONTENT "LIBRARY ${dll_name}\nEXPORTS\n    ${exports}\n")
    add_custom_command(OUTPUT ${lib}
        COMMAND ${VQLOG_DLLTOOL} -m i386:x86-64 -d ${def} -l ${lib} -D ${dll_name}
        DEPENDS ${def}
        COMMENT "Import library ${base}.lib")
    add_custom_target(${target}_implib ALL DEPENDS ${lib})
    install(FILES ${def} ${lib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# liblog-1: the names between "global:" and "local:" of the version script.
file(READ ${PROJECT_SOURCE_DIR}/src/liblog.map map)
string(REGEX MATCH "global:([^}]*)local:" map "${map}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" log_exports "${CMAKE_MATCH_1}")
vqlog_import_library(vqlog_log liblog-1.dll ${log_exports})

# libvq-1: the functions declared with VQ_API.
file(STRINGS ${PROJECT_SOURCE_DIR}/vq/VQ.h vq_declarations REGEX "^VQ_API ")
string(REGEX MATCHALL "(VQ_[A-Za-z0-9_]+)\\(" vq_exports "${vq_declarations}")
list(TRANSFORM vq_exports REPLACE "\\($" "")
vqlog_import_library(vqlog_vq libvq-1.dll ${vq_exports})

set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/liblog.map ${PROJECT_SOURCE_DIR}/vq/VQ.h)
