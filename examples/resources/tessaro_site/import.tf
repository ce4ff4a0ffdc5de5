# The read fills the domain and the DNS records only: the other arguments
# (the settings such as acceleration_level among them) come back null, so
# write yours into a generated block; the plan then proposes them as an
# update in place.
import {
  to = tessaro_site.example
  id = "1234"
}

# Or, with Terraform 1.12 or later, by its identity (the same object):
# import {
#   to = tessaro_site.example
#   identity = {
#     site_id = 1234
#   }
# }
