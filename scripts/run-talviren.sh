#!/usr/bin/env bash
# Installs what is missing, builds Kelvora Talviren and starts it
# (scripts/run.sh talviren).
set -euo pipefail

exec "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/run.sh" talviren "$@"
