# example.crt and example.key are a throw-away self-signed pair made for
# this example only, for www.example.com: never use that key for anything.
resource "tessaro_custom_certificate" "example" {
  site_id     = tessaro_site.example.id
  certificate = file("${path.module}/example.crt")
  private_key = file("${path.module}/example.key")
  passphrase  = var.certificate_passphrase
}

variable "certificate_passphrase" {
  type      = string
  sensitive = true
  default   = ""
}
