# The read fills only the attribute named by the exception's first value
# (for example ips or countries): urls and url_patterns come back null, so
# write them into a generated block yourself.
import {
  to = tessaro_security_rule_exception.office
  id = "1234/api.acl.blacklisted_countries/5678"
}
