# File metadata: records, times, attributes and link targets.
kavrek_os_sources(metadata_os_sources file_times file_attrs file_data link_target)
target_sources(kv_fs PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/file_times.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_attrs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link_target.cpp)
foreach(src IN LISTS metadata_os_sources)
  target_sources(kv_fs PRIVATE ${CMAKE_CURRENT_LIST_DIR}/${src})
endforeach()
if(WIN32)
  # GetMappedFileNameW
  target_link_libraries(kv_fs PUBLIC psapi)
else()
  target_sources(kv_fs PRIVATE ${CMAKE_CURRENT_LIST_DIR}/stat_posix.cpp)
endif()
list(APPEND fs_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/file_times_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_metadata_test.cpp)
