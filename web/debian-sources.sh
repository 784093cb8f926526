#!/bin/sh
# Unpacks Debian's source packages of zlib and libspng into DIR, for the page's build: the same
# code as the command line's libraries, compiled to WebAssembly. Needs a deb-src entry for the
# system's release (apt-get update done) and dpkg-dev. Packages already unpacked there are kept.
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
for package in zlib libspng; do
    if [ -f "$package.unpacked" ]; then
        continue
    fi
    # Newest first; a version whose files the archive no longer holds is passed over.
    versions=$(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rVu)
    if [ -z "$versions" ]; then
        echo "no source package $package: add a deb-src entry and run apt-get update" >&2
        exit 1
    fi
    done_version=
    for version in $versions; do
        rm -rf "$package"-[0-9]* "$package"_*
        if apt-get source -qq "$package=$version" >/dev/null 2>&1 &&
            [ -n "$(find . -maxdepth 1 -type d -name "$package-[0-9]*")" ]; then
            done_version=$version
            break
        fi
    done
    if [ -z "$done_version" ]; then
        echo "the source package $package could not be fetched" >&2
        exit 1
    fi
    find . -maxdepth 1 -type d -name "$package-[0-9]*" | head -n 1 >"$package.unpacked"
    echo "$package $done_version" >>versions.txt
done
