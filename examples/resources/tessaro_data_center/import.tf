# The read takes is_standby as the opposite of the service's active flag
# (isActive), and a content flag the service lists as "false" equals an
# unset is_content: a generated block plans no change.
import {
  to = tessaro_data_center.primary
  id = "1234/77"
}

# Or, with Terraform 1.12 or later, by its identity (the same object):
# import {
#   to = tessaro_data_center.primary
#   identity = {
#     site_id = 1234
#     dc_id   = "77"
#   }
# }
