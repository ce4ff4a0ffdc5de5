# Of site 1234: the ACL rules that hold values.
list "tessaro_acl_security_rule" "acl" {
  provider = tessaro

  config {
    site_id = 1234
  }
}
