resource "tessaro_site" "example" {
  domain             = "www.example.com"
  active             = "active"
  acceleration_level = "standard"
}
