# The site and data center the example's server belongs to.
resource "tessaro_site" "example" {
  domain = "www.example.com"
}

resource "tessaro_data_center" "primary" {
  site_id        = tessaro_site.example.id
  name           = "primary"
  server_address = "192.0.2.30"
}
