import {
  to = tessaro_vorn_rule.block_bots
  id = "1234/42"
}
