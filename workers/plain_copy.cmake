# Plain file copy and the standalone unzip worker.
target_sources(kv_workers PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/plain_copy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standalone_unzip.cpp)
