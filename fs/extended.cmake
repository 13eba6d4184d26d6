# Extended file stream, named data streams, file security, property sets and the shell copy.
kavrek_os_sources(extended_os_sources alt_streams same_file file_security file_props shell_copy)
target_sources(kv_fs PRIVATE ext_file_stream.cpp alt_streams.cpp ${extended_os_sources})
if(WIN32)
  target_link_libraries(kv_fs PUBLIC ole32 oleaut32 shell32 advapi32 uuid)
else()
  target_link_libraries(kv_fs PUBLIC ${CMAKE_DL_LIBS})
endif()

if(KAVREK_TESTS)
  # Test helpers that reach the system directly (streams, permissions, property sets), shared by
  # the tests of fs/ and of the plain file copy in workers/.
  kavrek_os_sources(extended_test_os_sources os_test_support)
  add_library(kv_fs_testsupport STATIC ${extended_test_os_sources})
  target_include_directories(kv_fs_testsupport PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(kv_fs_testsupport PUBLIC kv_fs)
  list(APPEND fs_test_sources ext_file_stream_test.cpp alt_streams_test.cpp file_security_test.cpp
       file_props_test.cpp shell_copy_test.cpp)
  cmake_language(DEFER CALL target_link_libraries fs_tests PRIVATE kv_fs_testsupport)
endif()
