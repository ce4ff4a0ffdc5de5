resource "tessaro_acl_security_rule" "blocked_countries" {
  site_id    = tessaro_site.example.id
  rule_id    = "api.acl.blacklisted_countries"
  countries  = "AI,AN"
  continents = "AF"
}

resource "tessaro_acl_security_rule" "blocked_ips" {
  site_id = tessaro_site.example.id
  rule_id = "api.acl.blacklisted_ips"
  ips     = "192.0.2.10,198.51.100.0/24"
}
