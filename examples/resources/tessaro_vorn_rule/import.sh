terraform import tessaro_vorn_rule.block_bots 1234/42
