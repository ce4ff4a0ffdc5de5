# Of site 1234: the data centers.
list "tessaro_data_center" "origins" {
  provider = tessaro

  config {
    site_id = 1234
  }
}
