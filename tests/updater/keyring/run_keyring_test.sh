#!/usr/bin/env bash
# Runs the keyring test program inside the private session bus dbus-run-session made, with
# gnome-keyring's Secret Service unlocked in a private home (the caller's keyring is never seen).
set -euo pipefail
program=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
export XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY ODPT_CONSUMER_KEY
# First a Secret Service without a usable keyring (none was ever made, none can be unlocked
# without a prompt nobody can answer).
gnome-keyring-daemon --components=secrets --daemonize >/dev/null
"$program" --gtest_filter='KeyringMissing.*'
# Then, replacing that daemon on this bus, a new login keyring unlocked with this password.
printf 'kivanto-keyring-test' | gnome-keyring-daemon --replace --unlock --components=secrets --daemonize >/dev/null
"$program" --gtest_filter='Keyring.*'
