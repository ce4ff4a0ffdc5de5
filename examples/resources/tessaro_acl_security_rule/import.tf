import {
  to = tessaro_acl_security_rule.blocked_ips
  id = "1234/api.acl.blacklisted_ips"
}
