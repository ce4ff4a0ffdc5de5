# site_id/rule_id/whitelist_id names one exception, which the read then finds.
terraform import tessaro_security_rule_exception.office 1234/api.acl.blacklisted_countries/5678

# site_id/rule_id names no exception: the read finds none and nothing is imported.
terraform import tessaro_security_rule_exception.office 1234/api.acl.blacklisted_countries
