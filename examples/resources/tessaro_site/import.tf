# The read fills the domain and the DNS records only: the other arguments
# (the settings such as acceleration_level among them) come back null, so
# write yours into a generated block; the plan then proposes them as an
# update in place.
import {
  to = tessaro_site.example
  id = "1234"
}
