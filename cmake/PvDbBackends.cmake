# The database back ends: Qt SQL's Firebird driver (QIBASE) over libfbclient,
# whose client API creates databases and answers database information calls,
# and Qt SQL's ODBC driver (QODBC) over unixODBC, whose API sets the
# connection's isolation.
find_package(Qt6 REQUIRED COMPONENTS Sql)
find_path(FBCLIENT_INCLUDE_DIR ibase.h REQUIRED)
find_library(FBCLIENT_LIBRARY fbclient REQUIRED)
find_path(ODBC_INCLUDE_DIR sqlext.h REQUIRED)
find_library(ODBC_LIBRARY odbc REQUIRED)
pv_module(dbbackends dbframework foundation Qt6::Core Qt6::Sql ${FBCLIENT_LIBRARY} ${ODBC_LIBRARY})
if(TARGET dbbackends AND NOT FBCLIENT_INCLUDE_DIR STREQUAL "/usr/include")
  target_include_directories(dbbackends PUBLIC ${FBCLIENT_INCLUDE_DIR})
endif()
if(TARGET dbbackends AND NOT ODBC_INCLUDE_DIR STREQUAL "/usr/include")
  target_include_directories(dbbackends PUBLIC ${ODBC_INCLUDE_DIR})
endif()
