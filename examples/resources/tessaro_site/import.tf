import {
  to = tessaro_site.example
  id = "1234"
}
