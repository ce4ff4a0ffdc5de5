# site_id/rule_id/whitelist_id names one exception.
terraform import tessaro_security_rule_exception.office 1234/api.acl.blacklisted_countries/5678
