#!/usr/bin/env python3
"""Packs built executables into the release artifacts a provider registry
takes, and optionally into the layout of a provider network mirror.

  release_artifacts.py --version 0.1.0 --epoch 1766300000 --dist dist \\
      [--mirror DIR] linux_amd64=path/to/exe linux_arm64=path/to/exe

dist/ gets one zip per platform (holding only terraform-provider-tessaro_v<version>,
with ".exe" for windows_amd64),
the manifest and the SHA256SUMS file over both. Every byte of a zip follows
from the executable, the version and the epoch: entries carry the epoch as
their time, mode 0755 and no extra fields.

The mirror (the provider network mirror protocol) is, under each registry
host that a CLI completes the source "tessaro/tessaro" with
(registry.terraform.io for Terraform, registry.opentofu.org for OpenTofu),
DIR/<host>/tessaro/tessaro/index.json, listing every version in the
directory, and <version>.json with each platform's zip, its URL relative to
that file, and its h1: hash (the hash of the files inside the zip, as the
CLIs compute it for lock files). Both hosts hold the same files.
"""

import argparse
import base64
import hashlib
import json
import os
import shutil
import time
import zipfile

NAME = "terraform-provider-tessaro"
MIRROR_HOSTS = ("registry.terraform.io", "registry.opentofu.org")
MANIFEST = {"version": 1, "metadata": {"protocol_versions": ["5.0"]}}
ZIP_EPOCH_MIN = 315532800  # 1980-01-01, the earliest time a zip entry can hold


def write_zip(path, entry, executable, epoch):
    info = zipfile.ZipInfo(entry, date_time=time.gmtime(max(epoch, ZIP_EPOCH_MIN))[:6])
    info.create_system = 3  # Unix, so that the mode below is read
    info.external_attr = 0o100755 << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    with open(executable, "rb") as f:
        data = f.read()
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(info, data, compresslevel=9)


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def h1_hash(zip_path):
    """Terraform's h1: the SHA-256 over the sorted lines
    "<sha256 hex>  <name>\\n" of the files inside, base64."""
    lines = []
    with zipfile.ZipFile(zip_path) as z:
        for name in sorted(i.filename for i in z.infolist() if not i.is_dir()):
            lines.append("%s  %s\n" % (hashlib.sha256(z.read(name)).hexdigest(), name))
    return "h1:" + base64.b64encode(hashlib.sha256("".join(lines).encode()).digest()).decode()


def write_json(path, value):
    with open(path, "w") as f:
        json.dump(value, f, indent=2, sort_keys=True)
        f.write("\n")


def write_mirror(root, version, zips):
    """zips: platform -> zip path. Adds this version beside any others, under
    every host."""
    for host in MIRROR_HOSTS:
        write_mirror_host(os.path.join(root, host, "tessaro", "tessaro"), version, zips)


def write_mirror_host(directory, version, zips):
    os.makedirs(directory, exist_ok=True)
    archives = {}
    for platform, zip_path in sorted(zips.items()):
        shutil.copyfile(zip_path, os.path.join(directory, os.path.basename(zip_path)))
        archives[platform] = {"url": os.path.basename(zip_path), "hashes": [h1_hash(zip_path)]}
    write_json(os.path.join(directory, version + ".json"), {"archives": archives})
    index_path = os.path.join(directory, "index.json")
    versions = {}
    if os.path.exists(index_path):
        with open(index_path) as f:
            versions = json.load(f).get("versions", {})
    versions[version] = {}
    write_json(index_path, {"versions": versions})


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", type=int, required=True, help="entry times (SOURCE_DATE_EPOCH)")
    parser.add_argument("--dist", required=True)
    parser.add_argument("--mirror")
    parser.add_argument("executables", nargs="+", metavar="PLATFORM=EXECUTABLE")
    args = parser.parse_args()

    os.makedirs(args.dist, exist_ok=True)
    prefix = os.path.join(args.dist, "%s_%s_" % (NAME, args.version))
    zips = {}
    for item in args.executables:
        platform, _, executable = item.partition("=")
        zips[platform] = "%s%s.zip" % (prefix, platform)
        entry = "%s_v%s%s" % (NAME, args.version, ".exe" if platform.startswith("windows_") else "")
        write_zip(zips[platform], entry, executable, args.epoch)
    manifest = prefix + "manifest.json"
    with open(manifest, "w") as f:
        f.write(json.dumps(MANIFEST) + "\n")
    with open(prefix + "SHA256SUMS", "w") as f:
        for path in sorted(list(zips.values()) + [manifest]):
            f.write("%s  %s\n" % (sha256_file(path), os.path.basename(path)))
    if args.mirror:
        write_mirror(args.mirror, args.version, zips)


if __name__ == "__main__":
    main()
