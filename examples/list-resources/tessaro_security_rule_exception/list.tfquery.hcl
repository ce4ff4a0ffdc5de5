# Of site 1234: every exception of every rule.
list "tessaro_security_rule_exception" "exceptions" {
  provider = tessaro

  config {
    site_id = 1234
  }
}
