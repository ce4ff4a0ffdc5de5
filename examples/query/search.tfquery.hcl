# Every site of the account, and the rules, exceptions, data centers and
# servers of the site `site_id` (Terraform 1.14 or later: terraform query).

variable "site_id" {
  type        = number
  description = "Numeric identifier of the site whose rules, exceptions, data centers and servers are listed."
}

list "tessaro_site" "all" {
  provider = tessaro
}

list "tessaro_acl_security_rule" "site" {
  provider = tessaro
  config {
    site_id = var.site_id
  }
}

list "tessaro_waf_security_rule" "site" {
  provider = tessaro
  config {
    site_id = var.site_id
  }
}

list "tessaro_security_rule_exception" "site" {
  provider = tessaro
  config {
    site_id = var.site_id
  }
}

list "tessaro_data_center" "site" {
  provider = tessaro
  config {
    site_id = var.site_id
  }
}

list "tessaro_data_center_server" "site" {
  provider = tessaro
  config {
    site_id = var.site_id
  }
}
