# A site with its security rules, an exception, a Vorn Rule, a data center
# with a second server and a custom certificate.
terraform {
  required_providers {
    tessaro = {
      source  = "tessaro/tessaro"
      version = "0.1.0"
    }
  }
}

# Credentials from TESSARO_API_ID and TESSARO_API_KEY.
provider "tessaro" {}

variable "certificate_passphrase" {
  type      = string
  sensitive = true
  default   = ""
}

resource "tessaro_site" "example" {
  domain             = "www.example.com"
  acceleration_level = "standard"
}

resource "tessaro_acl_security_rule" "blocked_countries" {
  site_id   = tessaro_site.example.id
  rule_id   = "api.acl.blacklisted_countries"
  countries = "AI,AN"
}

resource "tessaro_waf_security_rule" "sql_injection" {
  site_id              = tessaro_site.example.id
  rule_id              = "api.threats.sql_injection"
  security_rule_action = "api.threats.action.block_request"
}

resource "tessaro_security_rule_exception" "office" {
  site_id = tessaro_site.example.id
  rule_id = tessaro_acl_security_rule.blocked_countries.rule_id
  ips     = "192.0.2.20"
}

resource "tessaro_vorn_rule" "block_login" {
  site_id = tessaro_site.example.id
  name    = "Block login page"
  action  = "RULE_ACTION_BLOCK"
  filter  = "URL == \"/wp-login.php\""
}

resource "tessaro_data_center" "primary" {
  site_id        = tessaro_site.example.id
  name           = "primary"
  server_address = "192.0.2.30"
}

resource "tessaro_data_center_server" "second" {
  site_id        = tessaro_site.example.id
  dc_id          = tessaro_data_center.primary.id
  server_address = "192.0.2.31"
  is_standby     = "true"
}

# example.crt and example.key are a throw-away self-signed pair made for
# this example only, for www.example.com: never use that key for anything.
resource "tessaro_custom_certificate" "example" {
  site_id     = tessaro_site.example.id
  certificate = file("${path.module}/example.crt")
  private_key = file("${path.module}/example.key")
  passphrase  = var.certificate_passphrase
}
