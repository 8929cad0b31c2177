# shellcheck shell=bash
# Sourced by the benchmarks: photo_like W H OUT.v writes a photo-like
# picture (smooth waves and some noise, tinted) in the current folder.
photo_like() {
  vips sines s.v "$1" "$2" --hfreq 3 --vfreq 2
  vips linear s.v s2.v 100 128
  vips gaussnoise n.v "$1" "$2" --sigma 10 --mean 0
  vips add s2.v n.v a.v
  vips cast a.v a8.v uchar
  vips bandjoin "a8.v a8.v a8.v" grey.v
  vips linear grey.v "$3" "1 0.8 0.6" "0 30 60" --uchar
  rm -f s.v s2.v n.v a.v a8.v grey.v
}
