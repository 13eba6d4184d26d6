# Plain file copy and the standalone unzip worker.
target_sources(kv_workers PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/plain_copy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standalone_unzip.cpp)
list(APPEND workers_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/plain_copy_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standalone_unzip_test.cpp)
# Named streams, permissions and property sets are prepared in the tests through the system itself.
list(APPEND workers_test_libs kv_fs_testsupport)
