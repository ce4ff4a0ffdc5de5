# The import ID is the site ID; the key and passphrase are not read back.
terraform import tessaro_custom_certificate.example 1234
