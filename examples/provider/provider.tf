terraform {
  required_providers {
    tessaro = {
      source  = "tessaro/tessaro"
      version = "0.1.0"
    }
  }
}

# Left null, the variables leave the credentials to TESSARO_API_ID and
# TESSARO_API_KEY.
provider "tessaro" {
  api_id  = var.tessaro_api_id
  api_key = var.tessaro_api_key
}

variable "tessaro_api_id" {
  type    = string
  default = null
}

variable "tessaro_api_key" {
  type      = string
  sensitive = true
  default   = null
}
