# The servers of data center 77 of site 1234 (without dc_id: of every data
# center of the site).
list "tessaro_data_center_server" "origin_servers" {
  provider = tessaro

  config {
    site_id = 1234
    dc_id   = "77"
  }
}
