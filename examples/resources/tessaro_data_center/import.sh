terraform import tessaro_data_center.primary 1234/77
