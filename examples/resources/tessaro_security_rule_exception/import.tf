# The read fills at most the attribute that the exception's first value
# names; the service names its values by type (such as
# api.rule_exception_type.client_ip), so ips, countries, urls and the other
# values come back null. Write them into a generated block yourself; the
# plan then proposes them as an update in place.
import {
  to = tessaro_security_rule_exception.office
  id = "1234/api.acl.blacklisted_countries/5678"
}

# Or, with Terraform 1.12 or later, by its identity (the same object):
# import {
#   to = tessaro_security_rule_exception.office
#   identity = {
#     site_id      = 1234
#     rule_id      = "api.acl.blacklisted_countries"
#     whitelist_id = "5678"
#   }
# }
