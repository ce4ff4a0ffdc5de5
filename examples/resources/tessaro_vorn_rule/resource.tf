resource "tessaro_vorn_rule" "block_bots" {
  site_id = tessaro_site.example.id
  name    = "Block bad bots"
  action  = "RULE_ACTION_BLOCK"
  filter  = "URL == \"/wp-login.php\""
}
