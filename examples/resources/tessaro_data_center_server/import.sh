terraform import tessaro_data_center_server.second 1234/77/501
