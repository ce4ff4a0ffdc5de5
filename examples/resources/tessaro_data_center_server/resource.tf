resource "tessaro_data_center_server" "second" {
  site_id        = tessaro_site.example.id
  dc_id          = tessaro_data_center.primary.id
  server_address = "192.0.2.31"
  is_standby     = "true"
}
