terraform import tessaro_site.example 1234
