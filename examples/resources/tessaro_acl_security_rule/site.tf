# The site the example belongs to.
resource "tessaro_site" "example" {
  domain = "www.example.com"
}
