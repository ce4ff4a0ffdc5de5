resource "tessaro_security_rule_exception" "office" {
  site_id = tessaro_site.example.id
  rule_id = "api.acl.blacklisted_countries"
  ips     = "192.0.2.20"
  urls    = "/admin"
}
