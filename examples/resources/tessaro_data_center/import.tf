# The read takes is_standby from the service's active flag (isActive), not
# from a standby setting: check it before you adopt a generated block.
import {
  to = tessaro_data_center.primary
  id = "1234/77"
}
