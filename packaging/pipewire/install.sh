#!/usr/bin/env bash
# Installs Ovelith's companion devices for the current user: copies the
# PipeWire fragment next to this script into
# ${XDG_CONFIG_HOME:-$HOME/.config}/pipewire/pipewire.conf.d/. Running it
# again replaces the copy with the same content. Default devices stay as they
# are: the fragment gives its devices the lowest priorities.
set -euo pipefail

fragment_name=ovelith-companion-devices.conf
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fragment="$source_dir/$fragment_name"
target_dir="${XDG_CONFIG_HOME:-$HOME/.config}/pipewire/pipewire.conf.d"

if [[ ! -f "$fragment" ]]; then
    echo "install.sh: $fragment not found" >&2
    exit 1
fi

mkdir -p "$target_dir"
# A copy rather than a link, so the devices outlive this source tree.
install -m 0644 "$fragment" "$target_dir/$fragment_name"

echo "Installed $target_dir/$fragment_name"
echo "PipeWire reads it when it starts. Restart it with"
echo "    systemctl --user restart pipewire"
echo "or log out and back in. \"Quorvane Device\" and \"Quorvane Internal Device\" then appear."
