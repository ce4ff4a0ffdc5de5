#!/usr/bin/env bash
# Sets up a fresh machine: installs the packages, builds the provider and
# installs it where Terraform and OpenTofu find it without a registry
# (scripts/install-provider.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target terraform-provider-tessaro -j"$(nproc)"
BUILD_DIR=$build bash scripts/install-provider.sh
