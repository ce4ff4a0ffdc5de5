import {
  to = tessaro_vorn_rule.block_bots
  id = "1234/42"
}

# Or, with Terraform 1.12 or later, by its identity (the same object):
# import {
#   to = tessaro_vorn_rule.block_bots
#   identity = {
#     site_id = 1234
#     rule_id = "42"
#   }
# }
