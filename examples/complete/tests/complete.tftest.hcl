# `terraform test` in examples/complete applies the example, checks what the
# service reports back and destroys it again. With your own credentials in
# TESSARO_API_ID and TESSARO_API_KEY it runs against your account: it
# creates and then removes a site for www.example.com.

run "apply" {
  assert {
    condition     = tessaro_site.example.dns_cname_record_value != ""
    error_message = "The site has no CNAME record to create."
  }

  assert {
    condition     = tessaro_data_center.primary.is_standby == "false" && tessaro_data_center.primary.is_enabled == "true"
    error_message = "The primary data center is not an enabled, active one."
  }

  assert {
    condition     = tessaro_data_center_server.second.dc_id == tessaro_data_center.primary.id
    error_message = "The second server is not in the primary data center."
  }

  assert {
    condition     = tessaro_security_rule_exception.office.ips == "192.0.2.20"
    error_message = "The exception does not hold the office address."
  }

  assert {
    condition     = tessaro_custom_certificate.example.site_id == tessaro_site.example.id
    error_message = "The certificate is not the site's."
  }
}
