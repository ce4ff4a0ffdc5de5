# Every site of the account whose domain contains "example.com".
list "tessaro_site" "shop" {
  provider = tessaro
  limit    = 500

  config {
    domain = "example.com"
  }
}
