# The database back ends: Qt SQL's Firebird driver (QIBASE) over libfbclient,
# whose client API creates databases and answers database information calls.
find_package(Qt6 REQUIRED COMPONENTS Sql)
find_path(FBCLIENT_INCLUDE_DIR ibase.h REQUIRED)
find_library(FBCLIENT_LIBRARY fbclient REQUIRED)
pv_module(dbbackends dbframework foundation Qt6::Core Qt6::Sql ${FBCLIENT_LIBRARY})
if(TARGET dbbackends AND NOT FBCLIENT_INCLUDE_DIR STREQUAL "/usr/include")
  target_include_directories(dbbackends PUBLIC ${FBCLIENT_INCLUDE_DIR})
endif()
