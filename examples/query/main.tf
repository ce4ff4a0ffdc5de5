# Bringing an account made without Terraform under it: search.tfquery.hcl
# lists what exists, and `terraform query` writes the configuration that
# imports it.
#
#   terraform init
#   terraform query -var site_id=1001
#   terraform query -var site_id=1001 -generate-config-out=generated.tf
#   terraform plan
#   terraform apply
terraform {
  required_providers {
    tessaro = {
      source  = "tessaro/tessaro"
      version = "0.1.0"
    }
  }
}

# Credentials from TESSARO_API_ID and TESSARO_API_KEY.
provider "tessaro" {}
