# Write streams and the stream copy worker.
target_sources(kv_workers PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/copy_stream_thread.cpp)
list(APPEND workers_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/copy_stream_thread_test.cpp)
