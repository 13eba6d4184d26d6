# target_sources(kv_fs PRIVATE ...) and list(APPEND fs_test_sources ...) for the file metadata services.
