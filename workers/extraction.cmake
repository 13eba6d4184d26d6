# target_sources(kv_workers PRIVATE ...) and list(APPEND workers_test_sources ...) go here.
