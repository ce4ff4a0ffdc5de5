# example.crt and example.key are a throw-away self-signed pair made for
# this example only, for www.example.com: never use that key for anything.
#
# Terraform 1.11 or later: the key and the passphrase are write-only and
# leave no trace in the plan or the state. The passphrase comes from an
# ephemeral variable, which Terraform never stores either. Raise
# private_key_wo_version to upload a new key or passphrase.
resource "tessaro_custom_certificate" "example" {
  site_id                = tessaro_site.example.id
  certificate            = file("${path.module}/example.crt")
  private_key_wo         = file("${path.module}/example.key")
  passphrase_wo          = var.certificate_passphrase
  private_key_wo_version = 1

  # A new certificate, key or passphrase is uploaded in place; a new site_id
  # replaces the resource, and with this setting the new site gets its
  # certificate before the old site's is removed.
  lifecycle {
    create_before_destroy = true
  }
}

# The example key has no passphrase: null unless one is given.
variable "certificate_passphrase" {
  type      = string
  sensitive = true
  ephemeral = true
  default   = null
}

# Before Terraform 1.11, use private_key and passphrase instead: the state
# then keeps their SHA-256 digests.
#   private_key = file("${path.module}/example.key")
#   passphrase  = var.certificate_passphrase   (a variable without ephemeral)
