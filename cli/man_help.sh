#!/bin/sh
# help2man reads quellmark-cli's --help and --version through this: in
# English whatever the builder's locale, with the "Exit status:" paragraph
# made a section of its own (help2man's "*Section*" line).
tool=$1
shift
LC_ALL=C LC_MESSAGES= LANG= LANGUAGE= "$tool" "$@" | sed 's/^Exit status:$/*Exit status*/'
