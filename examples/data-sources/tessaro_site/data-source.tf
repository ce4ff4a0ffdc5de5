data "tessaro_site" "shop" {
  site_id = 1234
}

# The site's DNS instructions, e.g. for records in your DNS provider.
output "shop_dns" {
  value = data.tessaro_site.shop.dns
}

# Asserted on every plan (Terraform 1.5 and later); a failure is a warning.
check "shop_configured" {
  data "tessaro_site" "shop_now" {
    site_id = 1234
  }

  assert {
    condition     = data.tessaro_site.shop_now.status == "fully_configured"
    error_message = "The shop's site is not fully configured yet."
  }
}
