resource "tessaro_waf_security_rule" "sql_injection" {
  site_id              = tessaro_site.example.id
  rule_id              = "api.threats.sql_injection"
  security_rule_action = "api.threats.action.block_request"
}

resource "tessaro_waf_security_rule" "ddos" {
  site_id                = tessaro_site.example.id
  rule_id                = "api.threats.ddos"
  activation_mode        = "api.threats.ddos.activation_mode.on"
  ddos_traffic_threshold = "1000"
}
