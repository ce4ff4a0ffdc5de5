# The read fills nothing but site_id: write the certificate, the private key
# and the passphrase (or their write-only forms) into the generated block
# yourself. The first apply after the import uploads the certificate again,
# in place (it replaces the one at the service).
import {
  to = tessaro_custom_certificate.example
  id = "1234"
}

# Or, with Terraform 1.12 or later, by its identity (the same object):
# import {
#   to = tessaro_custom_certificate.example
#   identity = {
#     site_id = 1234
#   }
# }
