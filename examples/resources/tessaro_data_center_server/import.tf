import {
  to = tessaro_data_center_server.second
  id = "1234/77/501"
}
