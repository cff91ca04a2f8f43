#!/bin/sh
# tshark with the flashtally profile of this folder: names of the services and methods, and every field of the
# statistics reply and of the DID 0x17F0, 0x17F2 and 0x17F4 answers. Arguments go to tshark, for example
#   tshark.sh -i lo -d udp.port==30490,someip
# Wireshark 4.0 builds the fields of its parameter, array and struct tables before it has read the base types,
# so the numbers would show without their values; reading one record of each table once more after start-up
# (-o uat:...) builds them again with the base types known.
set -eu
profile=$(dirname "$(readlink -f "$0")")
first_record() { grep -v '^#' "$profile/$1" | head -n 1; }
exec env WIRESHARK_CONFIG_DIR="$profile" tshark \
    -o "uat:SOMEIP_parameter_list:$(first_record SOMEIP_parameter_list)" \
    -o "uat:SOMEIP_parameter_arrays:$(first_record SOMEIP_parameter_arrays)" \
    -o "uat:SOMEIP_parameter_structs:$(first_record SOMEIP_parameter_structs)" \
    "$@"
