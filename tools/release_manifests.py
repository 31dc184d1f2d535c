#!/usr/bin/env python3
"""Writes the package-manager manifests of a release from its SHA256SUMS.

  release_manifests.py --sums dist/SHA256SUMS --version 2.3.0 --year 2026 \
      --url https://example.org/releases/v2.3.0 --homepage https://example.org --out DIR

DIR/winget/manifests/t/tavik/tavik/<version>/ gets the three files of winget's multi-file
form (version, installer, default locale) for the Windows zip as a portable program;
DIR/scoop/tavik.json the Scoop manifest. The output depends only on the arguments and the
checksum file, so it is as reproducible as the release itself.
"""

import argparse
import json
import os
import sys

PUBLISHER = "the tavik authors"
# The SPDX name of the licence in LICENSE, which both winget and Scoop take.
LICENSE = "MIT"
SHORT = "Pins host names to IPv4 addresses in the hosts file"
DESCRIPTION = (
    "tavik resolves host names through DNS and writes their IPv4 addresses into a block of "
    "the hosts file that it owns, between two marker lines, and removes them again by name "
    "or all at once. Lines outside the block are never changed. By default it asks the "
    "zone's own name servers and compares their answer with the local DNS servers, to "
    "notice split-horizon DNS. Run it from an elevated prompt.")
NOTES = "Run tavik from an elevated prompt: only an administrator may change the hosts file."
WINGET_SCHEMA = "1.6.0"
WINGET_ID = "tavik.tavik"


def read_sums(path):
    sums = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            digest, name = line.rstrip("\n").split("  ", 1)
            sums[name] = digest
    return sums


def yaml_text(value):
    """A YAML single-quoted scalar: backslashes stay as they are, quotes are doubled."""
    return "'" + value.replace("'", "''") + "'"


def yaml_doc(kind, fields):
    lines = [f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}."
             f"{WINGET_SCHEMA}.schema.json", ""]

    def emit(key, value, indent):
        pad = " " * indent
        if isinstance(value, list):
            lines.append(f"{pad}{key}:")
            for item in value:
                first = True
                for k, v in item.items():
                    lead = f"{pad}- " if first else f"{pad}  "
                    lines.append(f"{lead}{k}: {yaml_text(v)}")
                    first = False
        else:
            lines.append(f"{pad}{key}: {yaml_text(value)}")

    for key, value in fields:
        emit(key, value, 0)
    return "\n".join(lines) + "\n"


def winget(args, zip_name, digest):
    folder = zip_name[:-len(".zip")]
    common = [("PackageIdentifier", WINGET_ID), ("PackageVersion", args.version)]
    version = common + [("DefaultLocale", "en-US"), ("ManifestType", "version"),
                        ("ManifestVersion", WINGET_SCHEMA)]
    installer = common + [
        ("InstallerType", "zip"),
        ("NestedInstallerType", "portable"),
        ("NestedInstallerFiles", [{"RelativeFilePath": folder + "\\tavik.exe",
                                   "PortableCommandAlias": "tavik"}]),
        ("Installers", [{"Architecture": "x64", "InstallerUrl": f"{args.url}/{zip_name}",
                         "InstallerSha256": digest.upper()}]),
        ("ManifestType", "installer"),
        ("ManifestVersion", WINGET_SCHEMA),
    ]
    locale = common + [
        ("PackageLocale", "en-US"),
        ("Publisher", PUBLISHER),
        ("PackageName", "tavik"),
        ("PackageUrl", args.homepage),
        ("License", LICENSE),
        ("Copyright", f"Copyright (c) {args.year} {PUBLISHER}"),
        ("ShortDescription", SHORT),
        ("Description", DESCRIPTION),
        ("Moniker", "tavik"),
        ("InstallationNotes", NOTES),
        ("ManifestType", "defaultLocale"),
        ("ManifestVersion", WINGET_SCHEMA),
    ]
    return {
        f"{WINGET_ID}.yaml": yaml_doc("version", version),
        f"{WINGET_ID}.installer.yaml": yaml_doc("installer", installer),
        f"{WINGET_ID}.locale.en-US.yaml": yaml_doc("defaultLocale", locale),
    }


def scoop(args, zip_name, digest):
    manifest = {
        "version": args.version,
        "description": SHORT,
        "homepage": args.homepage,
        "license": LICENSE,
        "notes": NOTES,
        "architecture": {"64bit": {"url": f"{args.url}/{zip_name}", "hash": digest,
                                   "extract_dir": zip_name[:-len(".zip")]}},
        "bin": "tavik.exe",
    }
    return json.dumps(manifest, indent=4) + "\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("sums", "version", "year", "url", "homepage", "out"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    args.url = args.url.rstrip("/")
    args.homepage = args.homepage.rstrip("/")
    zip_name = f"tavik-{args.version}-windows-x86_64.zip"
    digest = read_sums(args.sums).get(zip_name)
    if digest is None:
        print(f"release_manifests.py: {args.sums} has no line for {zip_name}", file=sys.stderr)
        return 1
    wdir = os.path.join(args.out, "winget", "manifests", "t", "tavik", "tavik", args.version)
    for name, text in winget(args, zip_name, digest).items():
        write(os.path.join(wdir, name), text)
    write(os.path.join(args.out, "scoop", "tavik.json"), scoop(args, zip_name, digest))
    return 0


if __name__ == "__main__":
    sys.exit(main())
