#!/bin/bash
# GIMP in batch mode, as a user's script would call it: loads PICTURE, runs
# Filters → Artistic → Stripe Art (the plug-in, by its procedure's name) with
# mode 1 (RGB), period 8, gap 2, colour width 2 on a black background, and
# saves OUT; with a rectangle X Y W H, only that is selected first. GIMP
# keeps its settings in HOME, which the caller points at a folder of its own.
# usage: gimp_stripe_art.sh PICTURE.png OUT.png [X Y W H]
set -u
in=$1 out=$2
select=
[ $# = 6 ] && select="(gimp-image-select-rectangle image CHANNEL-OP-REPLACE $3 $4 $5 $6)"
mkdir -p "$HOME/.config/GIMP/2.10/gradients"  # else GIMP complains of a missing data folder
timeout 120 gimp -i -n -d -f -b "(let* ((image (car (file-png-load RUN-NONINTERACTIVE \"$in\" \"$in\")))
       (layer (car (gimp-image-get-active-layer image))))
  $select
  (plug-in-quellmark-stripe-art RUN-NONINTERACTIVE image layer 1 8 2 2 (list 0 0 0) FALSE)
  (file-png-save-defaults RUN-NONINTERACTIVE image layer \"$out\" \"$out\")
  (gimp-quit 0))" >"$out.log" 2>&1
status=$?
[ -s "$out" ] || { echo "GIMP wrote nothing (status $status):"; cat "$out.log"; exit 1; }
