import {
  to = tessaro_waf_security_rule.ddos
  id = "1234/api.threats.ddos"
}
