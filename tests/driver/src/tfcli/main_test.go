package tfcli

import (
	"os"
	"testing"
)

func TestMain(m *testing.M) { os.Exit(Main(m)) }

// providerHeader is the terraform block every configuration of the suite
// starts with; the provider takes its credentials from the environment.
const providerHeader = `terraform {
  required_providers {
    tessaro = {
      source  = "tessaro/tessaro"
      version = "0.1.0"
    }
  }
}

provider "tessaro" {}
`
