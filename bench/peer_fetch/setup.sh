#!/usr/bin/env bash
# Installs what the peer fetch benchmark needs beyond the build and the tests:
# Debian's HTTP/3 example server (gtlsserver), the fast peer it fetches from.
# Re-running it on a machine that already has it only checks and returns.
set -euo pipefail
packages=(ngtcp2-server)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "peer_fetch: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
