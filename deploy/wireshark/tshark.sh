#!/bin/sh
# tshark with the flashtally profile of this folder: names of the services and methods, and every field of the
# statistics reply, of the DID answers, of their negative response and of the requests, through the Lua payload
# dissector flashtally.lua. Arguments go to tshark, for example
#   tshark.sh -i lo -d udp.port==30490,someip
# Where the package has put flashtally.lua into Wireshark's plugin folder, loading it here as well does nothing.
set -eu
profile=$(dirname "$(readlink -f "$0")")
exec env WIRESHARK_CONFIG_DIR="$profile" tshark -X "lua_script:$profile/flashtally.lua" "$@"
