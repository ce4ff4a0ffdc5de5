data "tessaro_data_centers" "shop" {
  site_id = "1234"
}

# A second server in the site's first data center.
resource "tessaro_data_center_server" "second" {
  site_id        = data.tessaro_data_centers.shop.site_id
  dc_id          = data.tessaro_data_centers.shop.data_centers[0].id
  server_address = "203.0.113.7"
}

check "shop_origin_active" {
  assert {
    condition     = alltrue([for dc in data.tessaro_data_centers.shop.data_centers : dc.active == "true" if dc.enabled == "true"])
    error_message = "An enabled data center of the shop is not active."
  }
}
