#!/bin/sh
# Speech with silences from espeak-ng: 1 s silence, a sentence, 1.5 s silence, a sentence,
# 2 s silence. Writes speech.wav (16 kHz mono 16-bit) and stretches.txt (start end, seconds).
set -eu
out=$1
mkdir -p "$out"
cd "$out"
rm -f stretches.txt
sox -n -r 16000 -c 1 -b 16 lead.wav trim 0 1.0
t=1.0
i=0
for gap in 1.5 2.0; do
  i=$((i + 1))
  if [ $i = 1 ]; then text="The quick brown fox jumps over the lazy dog near the river bank."; else text="Please call me back tomorrow morning after nine."; fi
  espeak-ng -v en-us -s 150 -w raw.wav "$text"
  sox raw.wav -r 16000 -c 1 -b 16 "s$i.wav" silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse
  sox -n -r 16000 -c 1 -b 16 "g$i.wav" trim 0 $gap
  d=$(soxi -D "s$i.wav")
  end=$(echo "$t + $d" | bc -l)
  printf '%.3f %.3f\n' "$t" "$end" >> stretches.txt
  t=$(echo "$end + $gap" | bc -l)
done
sox lead.wav s1.wav g1.wav s2.wav g2.wav speech.wav
rm -f lead.wav s1.wav s2.wav g1.wav g2.wav raw.wav
