# Copy worker base, member extraction and comparison workers.
target_sources(kv_workers PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/exception_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/copy_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_loops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unzip_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decrypting_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_read_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_compare_thread.cpp)
target_link_libraries(kv_workers PUBLIC kv_inflate kv_crypto)
list(APPEND workers_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/member_fixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_loops_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_read_thread_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_compare_thread_test.cpp)
list(APPEND workers_test_libs ZLIB::ZLIB)
