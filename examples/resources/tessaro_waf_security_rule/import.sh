terraform import tessaro_waf_security_rule.ddos 1234/api.threats.ddos
