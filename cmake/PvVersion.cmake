# The version of both programs comes from project(... VERSION ...) alone:
# it is written into the generated header foundation/version.h (with the
# installed paths the programs need to know), and the packages take it too.
include(GNUInstallDirs)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/include/foundation/version.h @ONLY)
target_include_directories(foundation PUBLIC ${CMAKE_BINARY_DIR}/generated/include)
