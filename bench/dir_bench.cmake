# dir_bench: the directory reader on 20,000 encrypted names next to the PBKDF2 derivation rate.
add_executable(dir_bench ${CMAKE_CURRENT_LIST_DIR}/dir_bench.cpp)
target_link_libraries(dir_bench PRIVATE kv_archive kv_mkzip)
