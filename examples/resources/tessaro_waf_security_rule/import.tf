import {
  to = tessaro_waf_security_rule.ddos
  id = "1234/api.threats.ddos"
}

# Or, with Terraform 1.12 or later, by its identity (the same object):
# import {
#   to = tessaro_waf_security_rule.ddos
#   identity = {
#     site_id = 1234
#     rule_id = "api.threats.ddos"
#   }
# }
