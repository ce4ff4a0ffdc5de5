import {
  to = tessaro_data_center_server.second
  id = "1234/77/501"
}

# Or, with Terraform 1.12 or later, by its identity (the same object):
# import {
#   to = tessaro_data_center_server.second
#   identity = {
#     site_id   = 1234
#     dc_id     = "77"
#     server_id = "501"
#   }
# }
