import {
  to = tessaro_acl_security_rule.blocked_ips
  id = "1234/api.acl.blacklisted_ips"
}

# Or, with Terraform 1.12 or later, by its identity (the same object):
# import {
#   to = tessaro_acl_security_rule.blocked_ips
#   identity = {
#     site_id = 1234
#     rule_id = "api.acl.blacklisted_ips"
#   }
# }
