# Of site 1234: every WAF rule.
list "tessaro_waf_security_rule" "waf" {
  provider = tessaro

  config {
    site_id = 1234
  }
}
